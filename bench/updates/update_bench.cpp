// The updater facility's download of a large package from the release-server
// fixture against two peers fetching the same address: `curl -o /dev/null`,
// which drops the bytes, and curl writing them into a file on a tmpfs, which
// keeps them in memory as the facility must. Then its signature check
// against `minisign -V`, and the peak resident memory of the process while
// it downloads. Run it on a quiet machine, or note the load it printed.
#include "support.hpp"
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using nlohmann::json;

// A file that can't be opened reads as an empty string rather than an error, so main can poll the
// server's log with it.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Parsing runs with exceptions off: an empty or malformed answer comes back as a discarded value,
// not a throw.
json post(const std::string& url, const json& body) {
  CURL* c = curl_easy_init();
  std::string answer, text = body.dump();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl keeps only the pointer, so `text` must outlive curl_easy_perform.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // The unary plus turns the lambda into a plain function pointer, which a variadic call can't do
  // by itself. Returning `n` reports every byte as consumed; a smaller count would abort the
  // transfer.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(d, n);
        return n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return json::parse(answer, nullptr, false);
}

// VmRSS or VmHWM of this process, in KiB.
long status_kib(const char* field) {
  // `field` includes its colon. For "VmRSS:" the first 7 characters are skipped (the name and the
  // tab), then stol passes over the padding and stops before " kB". The result is -1 when no line
  // matches.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size() + 1));
  return -1;
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // The argument counts MiB: the default 256 becomes 268435456 bytes.
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 256) * 1024 * 1024;
  const auto dir = std::filesystem::temp_directory_path() / ("update-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pub = dir / "release.pub", key = dir / "release.key";
  // -W makes a key without a password, so neither this command nor the server has to prompt for
  // one.
  if (run("minisign -G -W -f -p " + pub.string() + " -s " + key.string() + " >/dev/null 2>&1") != 0) {
    std::cerr << "minisign -G failed\n";
    return 1;
  }
  const int port = bench::free_port(), control_port = bench::free_port();
  const auto log = dir / "server.log";
  pid_t server = bench::spawn(
      {"node", std::string(TORVANE_SOURCE_DIR) + "/tests/fixtures/release-server/cli.js", "--signing-key", key.string(),
       "--port", std::to_string(port), "--control-port", std::to_string(control_port), "--quiet"},
      log);
  json info;
  // Polls for about a minute at most (600 times 100 ms). Only a first line that already ends in a
  // newline is parsed, so a half-written one is never read; a complete line that isn't JSON ends
  // the loop and fails the is_object test.
  for (int i = 0; i < 600 && info.is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto text = read_all(log);
    if (auto nl = text.find('\n'); nl != std::string::npos) info = json::parse(text.substr(0, nl), nullptr, false);
  }
  if (!info.is_object()) {
    std::cerr << "the release server did not start\n";
    return 1;
  }
  // Exported before the facility is built; the curl commands get the same file through --cacert.
  const std::string authority = info["authority"];
  ::setenv("SSL_CERT_FILE", authority.c_str(), 1);
  // Higher than the 1.2.0 handed to the builder below, so that check() has a release to offer.
  post(info["control"].get<std::string>() + "/publish", {{"version", "1.3.0"}, {"size", size}});

  std::string pubkey_file = read_all(pub);
  // The encoded length counts the terminating NUL that sodium_bin2base64 writes, and the resize
  // below drops it: 3 bytes need 5 characters here and leave 4.
  std::string pubkey(sodium_base64_ENCODED_LEN(pubkey_file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(pubkey.data(), pubkey.size(), reinterpret_cast<const unsigned char*>(pubkey_file.data()),
                    pubkey_file.size(), sodium_base64_VARIANT_ORIGINAL);
  pubkey.resize(pubkey.size() - 1);
  const std::string origin = info["origin"];
  updater::Builder builder({"1.2.0", {origin + "/updates/windows/fenwold/latest.json"}, pubkey, {}});
  builder.client([](updater::ClientSettings& s) {
    s.follow_redirects = false;
    s.connect_timeout = std::chrono::seconds(10);
    s.read_timeout = std::chrono::seconds(45);
  });
  auto facility = builder.build();
  // A build error is carried into `release`, so the test below handles a failed build, a failed
  // check and an empty result together.
  auto release = facility ? facility->check() : std::unexpected(facility.error());
  if (!release || !*release) {
    std::cerr << "no release: " << (release ? "none" : release.error()) << "\n";
    ::kill(server, SIGTERM);
    return 1;
  }
  const std::string url = (*release)->download_url.href();

  // A tmpfs to keep the peer's bytes in memory: /dev/shm where there is one.
  const std::filesystem::path shm = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : dir;
  const auto kept = shm / ("update-bench-" + std::to_string(::getpid()) + ".package");

  std::printf("package: %llu MiB\n", static_cast<unsigned long long>(size >> 20));
  {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    std::printf("load average at start: %s (%u cores)\n", load.c_str(), std::thread::hardware_concurrency());
  }
  // Start values far above any real time, so the first round replaces them.
  double best_facility = 1e9, best_curl = 1e9, best_keeping = 1e9, best_verify = 1e9, best_minisign = 1e9;
  long peak_kib = 0, base_kib = 0;
  updater::Package bytes;
  // The three downloads alternate within a round, so a change in machine load touches them all;
  // keeping the minimum then drops the disturbed rounds.
  for (int round = 0; round < 5; ++round) {
    // Frees the last round's package before the baseline is read; otherwise it would count towards
    // the base and hide part of the growth.
    bytes = updater::Package();
    // The temporary stream flushes as it is destroyed at the end of this statement, so the reset
    // takes effect before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    base_kib = status_kib("VmRSS:");
    auto start = bench::clock_type::now();
    double downloaded = 0;
    // The clock is read inside the callback, so whatever download() does after calling it stays
    // out of the rate.
    auto got = facility->download(**release, {}, [&] { downloaded = bench::seconds_since(start); });
    if (!got) {
      std::cerr << "download failed: " << got.error() << "\n";
      return 1;
    }
    peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base_kib);
    best_facility = std::min(best_facility, downloaded);
    bytes = std::move(*got);

    start = bench::clock_type::now();
    // This time includes starting the shell and curl. --noproxy '*' keeps proxy settings in the
    // environment from rerouting the transfer.
    run("curl -s -o /dev/null --noproxy '*' --cacert " + authority + " " + url);
    best_curl = std::min(best_curl, bench::seconds_since(start));

    // Done outside the timed part, so each round writes a new file.
    std::filesystem::remove(kept);
    start = bench::clock_type::now();
    run("curl -s -o " + kept.string() + " --noproxy '*' --cacert " + authority + " " + url);
    best_keeping = std::min(best_keeping, bench::seconds_since(start));
    std::filesystem::remove(kept);
  }
  const auto package = dir / "package", signature = dir / "package.minisig";
  std::ofstream(package, std::ios::binary) << bytes.bytes();
  {
    std::string sig(bytes.size() ? (*release)->signature.size() : 0, '\0');
    std::size_t len = 0;
    // The signature travels as base64 of the file minisign expects. Decoded data is shorter than
    // its text, so the buffer is large enough, and `len` trims it below.
    sodium_base642bin(reinterpret_cast<unsigned char*>(sig.data()), sig.size(), (*release)->signature.data(),
                      (*release)->signature.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    sig.resize(len);
    std::ofstream(signature, std::ios::binary) << sig;
  }
  for (int round = 0; round < 3; ++round) {
    auto start = bench::clock_type::now();
    if (!facility->verify(**release, bytes.bytes())) {
      std::cerr << "verification failed\n";
      return 1;
    }
    best_verify = std::min(best_verify, bench::seconds_since(start));
    start = bench::clock_type::now();
    if (run("minisign -V -q -p " + pub.string() + " -m " + package.string() + " -x " + signature.string()) != 0) {
      std::cerr << "minisign -V failed\n";
      return 1;
    }
    best_minisign = std::min(best_minisign, bench::seconds_since(start));
  }
  bench::print_rate("facility download", size, best_facility);
  bench::print_rate("curl -o /dev/null", size, best_curl);
  bench::print_rate("curl -o tmpfs file", size, best_keeping);
  // Sizes are equal, so the ratio of rates is the inverse ratio of times: curl at 0.45 s against
  // the facility at 0.50 s gives 0.90.
  std::printf("download ratio against the peer that keeps the bytes (curl -o tmpfs file): %.2f (target >= 0.9)\n",
              best_keeping / best_facility);
  std::printf("download ratio against the peer that drops them (curl -o /dev/null): %.2f\n", best_curl / best_facility);
  // Here the facility's time is on top, so lower is better, unlike the download ratios.
  std::printf("verify: facility %.3f s, minisign -V %.3f s, ratio %.2f (target <= 1.1)\n", best_verify, best_minisign,
              best_verify / best_minisign);
  // With a 256 MiB package, a growth of 270336 KiB prints as 264.0 MiB = package + 8.0 MiB.
  std::printf("peak resident growth during download: %.1f MiB = package + %.1f MiB (expected <= +32 MiB)\n",
              peak_kib / 1024.0, peak_kib / 1024.0 - static_cast<double>(size >> 20));
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
