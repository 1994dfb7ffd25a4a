#pragma once
// A one-place slot for an offer that waits for the user's answer.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pending {

template <class T>
struct Pending {
  std::optional<std::pair<std::string, T>> current;
  std::optional<std::string> declined;  // the version deferred last in this run
  bool retired = false;                 // once set, offers are dropped

  // Replaces any waiting offer; dropped once retired.
  void offer(std::string id, T value) {
    if (retired) return;
    current.emplace(std::move(id), std::move(value));
  }

  // The answer to the offer `id`: the value when accepted, nothing when
  // refused (then `id` is remembered as declined), or the error text when
  // `id` is not the waiting offer.
  std::expected<std::optional<T>, std::string_view> decide(std::string_view id, bool accept) {
    if (!current || current->first != id) return std::unexpected(version_changed);
    auto taken = std::move(*current);
    current.reset();
    if (accept) return std::optional<T>(std::move(taken.second));
    declined = std::move(taken.first);
    return std::optional<T>();
  }

  void retire() {
    retired = true;
    current.reset();
  }

  static constexpr std::string_view version_changed = "更新版本已变化";
};

}  // namespace pending
