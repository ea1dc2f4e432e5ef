// The Word export: one session written as a .docx package.
//
// DocxExporter is a namespace of stateless operations. The part texts are built
// by our own code (every XML text is a declaration line and then the whole
// element tree on one line); the package is made by Debian's `zip` command in a
// private working folder under the temporary directory, and the finished file
// replaces the destination in one rename, so a failed export never loses the
// file that was there before. exportSession() blocks while zip runs and may be
// called from any thread; two exports may run at once. escape() is the XML text
// escaping that every XML writer of the exports uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::core {

struct SessionData;

namespace DocxExporter {

// Packaging failed. The only kind is zipFailed, carrying zip's exit status (for
// a zip killed by a signal, 128 plus the signal number).
class ExportError : public std::runtime_error {
 public:
  enum class Kind { zipFailed };
  static ExportError zipFailed(std::int32_t status);
  Kind kind() const { return kind_; }
  std::int32_t status() const { return status_; }

 private:
  ExportError(Kind kind, std::int32_t status, const std::string& description);
  Kind kind_;
  std::int32_t status_;
};

// Writes the Word file of `session` at `destination`, replacing any file there.
// Throws std::system_error for file-system and process-launch failures and
// ExportError when zip fails; the destination is then untouched.
void exportSession(const SessionData& session, const std::filesystem::path& destination);

// Text made safe for XML character data and attribute values: the five special
// characters become entities; tab, line feed and carriage return stay; every
// character XML 1.0 forbids (other controls, U+FFFE, U+FFFF, surrogates) is
// dropped, and bytes that are not UTF-8 become U+FFFD, so that escaped text
// always makes a well-formed document.
std::string escape(std::string_view text);

// The generated parts.
std::string document(const SessionData& session);   // word/document.xml
std::string comments(const SessionData& session);   // word/comments.xml
std::string coreProps(const SessionData& session);  // docProps/core.xml
// Up to two upper-case initials of a name's space-separated pieces; "N" for none.
std::string initials(std::string_view name);

// The fixed parts.
const std::string& contentTypes();           // [Content_Types].xml
const std::string& packageRelationships();   // _rels/.rels
const std::string& documentRelationships();  // word/_rels/document.xml.rels
const std::string& styles();                 // word/styles.xml

// One part of a package: a path relative to the package root and its text.
struct PackagePart {
  std::string path;
  std::string text;
};

// The packaging step on its own: writes the parts into a new working folder
// "docx-<UUID>" inside `temporaryDirectory`, runs `zipExecutable` there (with
// the arguments of a Word package, content types first) and moves the archive
// over `destination` atomically. The working folder is always removed.
void writePackage(const std::vector<PackagePart>& parts, const std::filesystem::path& destination,
                  const std::filesystem::path& zipExecutable = "/usr/bin/zip",
                  const std::filesystem::path& temporaryDirectory = std::filesystem::temp_directory_path());

}  // namespace DocxExporter
}  // namespace corvel::core
