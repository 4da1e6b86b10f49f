/*
 * Collects failure texts under a mutex and shows them on the GUI thread. app_notice appends a text
 * and posts app_show_notices, which empties the whole queue into one box and repeats until nothing
 * waits. Failed saves first pass through a set of paths, so a second failure of the same file
 * queues no further box.
 */
#include "app/notices.h"

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "machine/status_port.h"
#include "platform/gui.h"

namespace {

std::mutex notices_mutex;
std::vector<std::string> waiting;    // guarded by notices_mutex
std::set<std::string> saves_told;    // guarded by notices_mutex
// Set for the whole run of app_show_notices, so a call arriving from within an open box returns at
// once.
std::atomic<bool> showing{false};    // a box of them is open

struct Reason {
  std::errc error;
  const char* japanese;
  const char* english;
};

constexpr const char* NOT_PERMITTED_JAPANESE = "書き込みが許可されていません（フォルダかファイルが読み取り専用です）。";
constexpr const char* NOT_PERMITTED_ENGLISH = "Writing there is not permitted (the folder or the file is read-only).";
constexpr const char* NO_FOLDER_JAPANESE = "フォルダがありません。";
constexpr const char* NO_FOLDER_ENGLISH = "The folder is not there (any more).";
constexpr const char* IN_USE_JAPANESE = "ファイルを他のプログラムが使っています。";
constexpr const char* IN_USE_ENGLISH = "Another program is using the file.";

// Searched from the top for the first match. Several codes share a text because the user sees the
// same cause, and a code not listed falls back to the system's message.
constexpr Reason REASONS[] = {
    {std::errc::permission_denied, NOT_PERMITTED_JAPANESE, NOT_PERMITTED_ENGLISH},
    {std::errc::operation_not_permitted, NOT_PERMITTED_JAPANESE, NOT_PERMITTED_ENGLISH},
    {std::errc::read_only_file_system, "ディスクが読み取り専用です。", "The disk is read-only."},
    {std::errc::no_space_on_device, "ディスクの空きが足りません。", "The disk is full."},
    {std::errc::file_too_large, "ファイルが大きすぎて書けません。", "The file is too large to be written there."},
    {std::errc::no_such_file_or_directory, NO_FOLDER_JAPANESE, NO_FOLDER_ENGLISH},
    {std::errc::not_a_directory, NO_FOLDER_JAPANESE, NO_FOLDER_ENGLISH},
    {std::errc::resource_unavailable_try_again, IN_USE_JAPANESE, IN_USE_ENGLISH},
    {std::errc::device_or_resource_busy, IN_USE_JAPANESE, IN_USE_ENGLISH},
    {std::errc::is_a_directory, "その名前のフォルダがあります。", "A folder has that name."},
};

}  // namespace

std::string app_write_failure_reason(const std::error_code& error) {
  if (!error) return app_ui_english ? "The file could not be written." : "ファイルを書き込めませんでした。";
  for (const Reason& reason : REASONS) {
    // Comparing with std::errc goes through the portable error condition, so a system-specific
    // code matches when the library maps it to that condition.
    if (error == reason.error) return app_ui_english ? reason.english : reason.japanese;
  }
  // The system's own words, for the rarer ones.
  return app_ui_english ? error.message() + "." : "書き込みに失敗しました（" + error.message() + "）。";
}

void app_notice(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(notices_mutex);
    waiting.push_back(text);
  }
  // Posted after the lock has ended, since app_show_notices takes the same mutex.
  gui_call_async(app_show_notices);
}

void app_show_notices() {
  // A notice that comes while the box is open waits for it to close.
  if (showing.exchange(true)) return;
  // With A and B waiting, the first round shows both, separated by a blank line; a C queued while
  // that box is open gets a box in the next round.
  for (;;) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(notices_mutex);
      for (const std::string& notice : waiting) text += (text.empty() ? "" : "\n\n") + notice;
      waiting.clear();
    }
    if (text.empty()) break;
    // The mutex is free here, so other threads can go on queueing while the user reads.
    app_error_box(text);
  }
  showing = false;
}

std::string app_save_failure_text(const std::string& what, const std::string& path, const std::error_code& error) {
  return what + "\n" + path + "\n" + app_write_failure_reason(error);
}

bool app_save_failed(const std::string& what, const std::string& path, const std::error_code& error) {
  {
    std::lock_guard<std::mutex> lock(notices_mutex);
    // The path string alone is the key: a different "what" for the same path is still a repeat and
    // returns false. The inner scope frees the mutex before app_notice locks it again.
    if (!saves_told.insert(path).second) return false;
  }
  app_notice(app_save_failure_text(what, path, error));
  return true;
}

void app_asked_save_failed(const std::string& what, const std::string& path, const std::error_code& error,
                           const std::string& status_text, int32_t milliseconds) {
  // The first failure has its box queued already and needs only the short status text; a repeat
  // hands the full text along as well.
  if (app_save_failed(what, path, error)) {
    ui_status_message(status_text, milliseconds);
  } else {
    ui_status_failure(status_text, milliseconds, app_save_failure_text(what, path, error));
  }
}

void app_notices_reset_for_test() {
  std::lock_guard<std::mutex> lock(notices_mutex);
  waiting.clear();
  saves_told.clear();
}
