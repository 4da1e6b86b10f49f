/*
 * Converts text between CP932 and UTF-8 through iconv. One helper does the work and reports how
 * much input it used; the strict functions succeed only if all of it converts, while the lossy one
 * restarts the helper past each bad byte.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>

namespace {

enum class Convert { kOk, kInvalid, kFailed };

// Converts as far as it can; *consumed tells where an invalid sequence starts.
Convert convert(const char* to, const char* from, std::string_view in, std::string* out,
                size_t* consumed) {
  out->clear();
  *consumed = 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Convert::kFailed;
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  Convert result = Convert::kOk;
  char buffer[1024];
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t n = iconv(cd, &src, &src_left, &dst, &dst_left);
    out->append(buffer, static_cast<size_t>(dst - buffer));
    if (n != static_cast<size_t>(-1)) continue;
    // A full buffer is no error: its bytes are already appended and src has moved on.
    if (errno == E2BIG) continue;
    result = Convert::kInvalid;  // EILSEQ, or EINVAL for a cut sequence at the end
    break;
  }
  *consumed = in.size() - src_left;
  iconv_close(cd);
  return result;
}

}  // namespace

bool text_cp932_to_utf8(std::string_view cp932, std::string* out) {
  // On failure out still holds the part converted before the bad sequence.
  size_t consumed;
  return convert("UTF-8", "CP932", cp932, out, &consumed) == Convert::kOk;
}

bool text_utf8_to_cp932(std::string_view utf8, std::string* out) {
  size_t consumed;
  return convert("CP932", "UTF-8", utf8, out, &consumed) == Convert::kOk;
}

std::string text_cp932_to_utf8_lossy(std::string_view cp932) {
  std::string result;
  while (!cp932.empty()) {
    std::string part;
    size_t consumed;
    Convert status = convert("UTF-8", "CP932", cp932, &part, &consumed);
    result += part;
    if (status == Convert::kOk) break;
    if (status == Convert::kFailed) consumed = cp932.size() - 1;  // no converter: all replaced
    result += "\xEF\xBF\xBD";
    // Drops the converted bytes and one bad byte, so the loop always advances: after 3 good bytes,
    // 4 go.
    cp932.remove_prefix(consumed + 1);
  }
  return result;
}
