#pragma once
// The updater facility: asks a release server for its manifest, downloads a
// release's package and checks its minisign signature. HTTP through libcurl;
// no curl type appears here.
#include <torvane/url.hpp>

#include "updater/package.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// A found release.
struct Release {
  std::string version;
  torvane::Url download_url;
  std::string signature;  // Base64 of a minisign signature file
  std::optional<std::chrono::seconds> download_timeout;
};

// The settings of every HTTP client the updater makes; a customisation may
// change them after the facility has set its own.
struct ClientSettings {
  bool follow_redirects = true;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The longest wait for data on an open connection.
  std::optional<std::chrono::milliseconds> read_timeout;
};

// What the build and the run preset.
struct Preset {
  std::string current_version;
  std::vector<std::string> endpoints;
  std::string pubkey;
  // The program's start arguments after its own name; the installer gets
  // them after "passive" and starts the new version with them.
  std::vector<std::string> args;
  // Once the installer has begun: what the program gives up first (its
  // single-instance socket, so the new version can take it), then the end
  // of the program. Until then a later start still hands over to this
  // program, and an installer that never begins leaves it as it was.
  std::function<void()> before_exit;
  std::function<void()> exit;
};

class Updater;

class Builder {
 public:
  explicit Builder(Preset preset);
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Only https addresses are taken.
  std::expected<void, std::string> endpoints(std::vector<torvane::Url> urls);
  void pubkey(std::string key);
  // Limit for the whole manifest request.
  void timeout(std::chrono::milliseconds limit);
  void client(std::function<void(ClientSettings&)> customize);
  // Every request goes through this HTTP proxy; without one, none is used
  // (the environment's proxy variables are ignored).
  void proxy(torvane::Url url);
  std::expected<Updater, std::string> build();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

class Updater {
 public:
  Updater(Updater&&) noexcept;
  Updater& operator=(Updater&&) noexcept;
  ~Updater();

  // Nothing when the server has nothing newer than the running version.
  std::expected<std::optional<Release>, std::string> check() const;

  // `chunk` gets the size of every piece received and the declared length
  // (none when the server declares none); `done` runs once every byte is in,
  // before the signature is checked. The verified bytes.
  using Chunk = std::function<void(std::size_t bytes, std::optional<std::uint64_t> total)>;
  std::expected<Package, std::string> download(const Release& release, const Chunk& chunk,
                                               const std::function<void()>& done) const;

  // The package's signature against the key, and the version it names.
  std::expected<void, std::string> verify(const Release& release, std::string_view bytes) const;

  // Verifies the bytes again, writes them as the installer into a fresh
  // private folder, runs the before-exit steps, starts the installer in a
  // session of its own and, once it has begun, removes its file and ends
  // the program. An error when the installer did not begin: the before-exit
  // steps are then undone and no copy of it is left.
  std::expected<void, std::string> install(const Release& release, std::string_view bytes) const;

  struct State;

 private:
  friend class Builder;
  explicit Updater(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace updater
