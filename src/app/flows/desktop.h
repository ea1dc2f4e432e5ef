// The desktop's side of files and addresses: opening a document in its
// default application, an address in the browser, and showing a file or
// folder in the file manager.
//
// The system desktop runs `xdg-open`, and reveals through the file manager's
// D-Bus interface (org.freedesktop.FileManager1.ShowItems, a call that waits
// for its reply), opening the containing folder when no file manager
// answers. Every call returns at once; the programs run and are reaped on a
// thread of their own. A failure to open is logged, and a document or a
// reveal that nothing could show is also reported to its caller, who tells
// the user where the item is. Tests put a recording double in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace corvel::app {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // `nothingOpened` runs (on the desktop's own thread) when no application
  // could open the file.
  virtual void openFile(const std::filesystem::path& file, std::function<void()> nothingOpened) = 0;
  virtual void openURL(const std::string& url) = 0;
  // `nothingShown` runs (on the desktop's own thread) when neither the file
  // manager nor the folder's default application could show the item.
  virtual void reveal(const std::filesystem::path& item, std::function<void()> nothingShown) = 0;

  static std::shared_ptr<Desktop> system();
};

}  // namespace corvel::app
