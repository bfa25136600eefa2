// F1: opens "取扱説明書.txt" of the working directory with the desktop's
// handler for text files; "ファイルを開けません。" when the file is missing or
// nothing can open it. HelpKeyFilter, installed on the application, sees F1
// (without Shift, Ctrl or Alt) in the main window and in every dialog opened
// from it.
#pragma once

#include <QObject>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace trv::monitor {

// How a file is handed to the desktop; QDesktopServices::openUrl by default.
using UrlOpener = std::function<bool(const QUrl&)>;

// Opens the manual in `folder`; shows the message on failure. Returns true
// when the desktop took the file.
bool OpenUserManual(const std::filesystem::path& folder, const UrlOpener& opener, QWidget* parent);

class HelpKeyFilter final : public QObject {
 public:
  HelpKeyFilter(std::filesystem::path folder, UrlOpener opener, QObject* parent = nullptr)
      : QObject(parent), folder_(std::move(folder)), opener_(std::move(opener)) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::filesystem::path folder_;
  UrlOpener opener_;
};

}  // namespace trv::monitor
