#include "tools/headless/headless.h"

#include <cstdio>
#include <cstdlib>

namespace trv::headless {

namespace {
constexpr std::size_t kMaxBlockName = 250;
}  // namespace

int languageOfLocaleName(std::string_view name) {
  const auto is = [&](std::string_view language) {
    return name == language || (name.starts_with(language) &&
                                (name[language.size()] == '_' || name[language.size()] == '.'));
  };
  if (is("ja")) return 0;
  if (name.starts_with("zh_TW") || name.starts_with("zh_HK")) return 2;
  if (name.starts_with("zh_CN") || name.starts_with("zh_SG")) return 3;
  if (is("ko")) return 4;
  return 1;
}

int languageOfLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return languageOfLocaleName(value);
  }
  return 1;
}

TerminalReceptionUi::TerminalReceptionUi(std::string program, int comNumber, int language,
                                         std::function<std::string()> reason)
    : program_(std::move(program)), language_(language), reason_(std::move(reason)) {
  setComNumber(comNumber);
}

void TerminalReceptionUi::setComNumber(int comNumber) {
  prefix_ = program_ + ": COM" + std::to_string(comNumber) + ": ";
}

void TerminalReceptionUi::showMessage(std::string_view message) {
  const std::string_view text = receptionMessageIn(message, language_);
  const std::string why = reason_ ? reason_() : std::string();
  std::fprintf(stderr, "%s%.*s%s%s\n", prefix_.c_str(), static_cast<int>(text.size()), text.data(),
               why.empty() ? "" : ": ", why.c_str());
}

std::optional<int> parseComName(std::string_view text) {
  // At most nine digits, so the number fits an int.
  if (!text.starts_with("COM") || text.size() < 4 || text.size() > 12 || text[3] == '0') return std::nullopt;
  int n = 0;
  for (const char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return std::nullopt;
  return n;
}

bool isSharedBlockName(std::string_view name) {
  return name.size() >= 2 && name.size() <= kMaxBlockName && name.front() == '/' &&
         name.substr(1).find('/') == std::string_view::npos;
}

}  // namespace trv::headless
