#include "tools/headless/headless.h"

#include <cstdio>

namespace trv::headless {

namespace {
constexpr std::size_t kMaxBlockName = 250;
}  // namespace

TerminalReceptionUi::TerminalReceptionUi(std::string program, int comNumber, bool english)
    : program_(std::move(program)), english_(english) {
  setComNumber(comNumber);
}

void TerminalReceptionUi::setComNumber(int comNumber) {
  prefix_ = program_ + ": COM" + std::to_string(comNumber) + ": ";
}

void TerminalReceptionUi::showMessage(std::string_view message) {
  const std::string_view utf8 = english_ ? englishReceptionMessage(message) : message;
  std::fprintf(stderr, "%s%.*s\n", prefix_.c_str(), static_cast<int>(utf8.size()), utf8.data());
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
