// Packaging of the Word export: escaping, the fixed parts, and the zip step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "src/base/atomic_file.h"
#include "src/base/utf8.h"
#include "src/base/uuid.h"
#include "src/core/export/docx_exporter.h"
#include "src/core/export/docx_part_text.h"
#include "src/core/export/utf16_text.h"

// POSIX leaves this declaration to the program. runZip() passes it on, so that zip runs with this
// process's environment.
extern char** environ;

namespace corvel::core::DocxExporter {

namespace {

// Writes a part with exactly two relationships, rId1 and rId2. The arguments go in unescaped, so
// they must be XML-safe constants. A target is relative to the folder of the part that owns the
// relationships: "word/document.xml" from the package root, but plain "styles.xml" from the
// document inside word/.
std::string relationships(const char* firstType, const char* firstTarget, const char* secondType,
                          const char* secondTarget) {
  std::string xml = kDeclaration;
  xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  xml += "<Relationship Id=\"rId1\" Type=\"";
  xml += firstType;
  xml += "\" Target=\"";
  xml += firstTarget;
  xml += "\"/><Relationship Id=\"rId2\" Type=\"";
  xml += secondType;
  xml += "\" Target=\"";
  xml += secondTarget;
  xml += "\"/></Relationships>";
  return xml;
}

// Reads errno itself, so nothing that may change errno should run between the failed call and this
// one.
[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Expects the parent folder to exist. O_EXCL makes an existing file an error, so two parts with
// the same path fail the export instead of one silently replacing the other.
void writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`: of 10000 bytes
    // with 4096 taken, the next call offers 5904. An interrupted call is repeated without moving
    // on.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may set errno as well, and the error to report is that of the write.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throwErrno("write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing, so a failure here counts as a failed
  // write.
  if (::close(fd) != 0) throwErrno("close " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throwErrno("open " + path.string());
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. Stream buffer iterators pass every byte through, including those that formatted
  // input would skip as white space.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throwErrno("read " + path.string());
  return bytes;
}

// A new UUID for each call lets exports that run at once share a temporary directory.
std::string newWorkingFolderName() { return "docx-" + base::Uuid::random().string(); }

// Runs zip in `folder` and returns its termination status.
int runZip(const std::filesystem::path& zipExecutable, const std::filesystem::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder is changed in the child only. The current folder of this process is shared by all
  // its threads and must not move. Running inside the folder also makes the entry names relative
  // to the package root.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // With empty standard input zip can't stop to wait for an answer.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string program = zipExecutable.string();
  // -X leaves out extra file attributes, -r takes in the folders' contents and -q keeps zip quiet.
  // The order of the names sets the order in the archive, which puts the content types first. No
  // shell is involved, so the square brackets reach zip as they are. A part in a new top-level
  // folder would have to be named here.
  const char* argv[] = {program.c_str(), "-X", "-r", "-q", "out.docx", "[Content_Types].xml", "_rels",
                        "word", "docProps", nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns its error code instead of setting errno, so throwErrno() would report
  // the wrong error here.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "launch " + program);
  int status = 0;
  // A signal may interrupt the wait, which is then repeated; giving up would leave the child
  // unreaped and its result unknown.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throwErrno("wait for " + program);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a zip ended by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  // Any other state counts as a failure, because the caller takes only 0 for success.
  return 1;
}

}  // namespace

ExportError::ExportError(Kind kind, std::int32_t status, const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status) {}

// The constructor is private, so this is how callers make the error. The status goes both into the
// message and into status().
ExportError ExportError::zipFailed(std::int32_t status) {
  return ExportError(Kind::zipFailed, status,
                     "Couldn't package the Word file (zip exited with " + std::to_string(status) + ").");
}

// Makes one pass over the input and never looks at its own output again, so text must be escaped
// exactly once: a second pass would turn "&lt;" into "&amp;lt;".
std::string escape(std::string_view text) {
  std::string out;
  // The extra eighth is room for entities. It is only an estimate, and the string grows if there
  // are more.
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // Bytes in this range are whole characters in UTF-8 and need no decoding. DEL (0x7F) is among
    // them and passes through, as XML 1.0 allows it.
    if (b >= 0x20 && b < 0x80) {  // the common case, one byte at a time
      ++i;
      switch (b) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += static_cast<char>(b);
      }
      continue;
    }
    // Decodes one character and moves `i` past it; the loop relies on that to end. Surrogates
    // arrive here as code points and are dropped below, while other malformed input comes back as
    // the marker value and is replaced.
    const char32_t c = decodeUtf8(text, i);
    if (c == '\t' || c == '\n' || c == '\r') {
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      // forbidden in XML 1.0: dropped
    } else if (c == kMalformedUtf8) {
      base::utf8::append(out, 0xFFFD);
    } else {
      base::utf8::append(out, c);
    }
  }
  return out;
}

// Built on the first call and kept until the program ends, so the reference stays valid; C++ makes
// that first call safe between threads. The xml default is only the generic type, so each Word
// part needs its own override, with a name that starts at the package root.
const std::string& contentTypes() {
  static const std::string kText = std::string(kDeclaration) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/comments.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "</Types>";
  return kText;
}

const std::string& packageRelationships() {
  static const std::string kText = relationships(
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument", "word/document.xml",
      "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
      "docProps/core.xml");
  return kText;
}

// The comments relationship is fixed, so a package needs word/comments.xml even for a session
// without notes.
const std::string& documentRelationships() {
  static const std::string kText =
      relationships("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", "styles.xml",
                    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments", "comments.xml");
  return kText;
}

// The ids Title, Subtitle and CommentReference are the ones document() writes into its paragraphs
// and runs; rename them only in both places.
const std::string& styles() {
  static const std::string kText = std::string(kDeclaration) +
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr>"
      "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" w:cs=\"Calibri\"/>"
      "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\"/>"
      "</w:rPr></w:rPrDefault>"
      "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
      "</w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
      "</w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"60\"/></w:pPr>"
      "<w:rPr><w:b/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Subtitle\"><w:name w:val=\"Subtitle\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"360\"/>"
      "</w:pPr><w:rPr><w:color w:val=\"595959\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
      "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"CommentReference\"><w:name w:val=\"annotation reference\"/>"
      "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:semiHidden/>"
      "<w:rPr><w:sz w:val=\"16\"/><w:szCs w:val=\"16\"/></w:rPr></w:style>"
      "</w:styles>";
  return kText;
}

// The order protects the destination: parts, zip and the status check all come before the first
// touch of it, so a failure in any of them leaves the old file alone.
void writePackage(const std::vector<PackagePart>& parts, const std::filesystem::path& destination,
                  const std::filesystem::path& zipExecutable, const std::filesystem::path& temporaryDirectory) {
  const std::filesystem::path folder = temporaryDirectory / newWorkingFolderName();
  // Declared before anything is created, so the folder is removed on every way out, exceptions
  // included. The error_code form doesn't throw file-system errors, which matters because an
  // exception leaving a destructor ends the program. It keeps a reference to `folder`, which is
  // declared earlier and so outlives it.
  struct RemoveFolder {
    const std::filesystem::path& folder;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } removeFolder{folder};

  for (const PackagePart& part : parts) {
    // Part paths must be relative: joining an absolute path would discard `folder` and write
    // outside it.
    const std::filesystem::path path = folder / part.path;
    // The first part also creates the working folder itself; folders that already exist are no
    // error.
    std::filesystem::create_directories(path.parent_path());
    writeNewFile(path, part.text);
  }
  const int status = runZip(zipExecutable, folder);
  if (status != 0) throw ExportError::zipFailed(status);
  // The archive is copied beside the destination and renamed over it, so the
  // old file stays whole until the new one is complete, even when the
  // temporary directory is on another file system.
  base::writeFileAtomically(destination, readFile(folder / "out.docx"));
}

}  // namespace corvel::core::DocxExporter
