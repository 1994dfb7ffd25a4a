/*
 * Exercises the lookup and unpacking of Brotli-packed assets, and the shell's thread pool. The
 * asset tests pack known text at run time, put it in small tables with its unpacked size, and
 * compare what comes back with the source. The pool test blocks tasks on each other, so it can
 * pass only if enough threads run together.
 */
#include "shell/assets.hpp"
#include "shell/runtime.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>

namespace {

std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize then trims to.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, FoundOnlyUnderTheirExactKeyAndServedWhole) {
  const std::string html = "<!doctype html><title>x</title>";
  // Packs to a tiny fraction of its 100001 bytes, so unpacking must yield far more than it reads;
  // the final "b" shows the tail arrives too.
  const std::string script = std::string(100000, 'a') + "b";
  auto html_br = compress(html);
  auto script_br = compress(script);
  const app_config::Asset table[] = {
      {"/index.html", "text/html", html_br, html.size()},
      {"/assets/index-x.js", "text/javascript", script_br, script.size()},
  };
  for (const char* miss : {"/", "index.html", "/index.html/", "/INDEX.HTML", "//index.html", "/index.htm", "/assets/",
                           "/assets/index-x.js?", "/./index.html", ""})
    EXPECT_EQ(shell::find_asset(table, miss), nullptr) << miss;
  auto* found = shell::find_asset(table, "/assets/index-x.js");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(shell::decompress(*found), script);
  EXPECT_EQ(shell::decompress(*shell::find_asset(table, "/index.html")), html);
}

TEST(Assets, DamagedStreamsAreRefused) {
  const std::string text = "hello hello hello";
  auto good = compress(text);
  // Without its last two bytes the stream stops before its end, though the recorded size is right.
  auto cut = std::vector<unsigned char>(good.begin(), good.end() - 2);
  const app_config::Asset cases[] = {
      {"/a", "text/plain", cut, text.size()},
      {"/b", "text/plain", good, text.size() - 1},  // longer than recorded
      {"/c", "text/plain", good, text.size() + 1},  // shorter than recorded
  };
  for (const auto& a : cases) EXPECT_FALSE(shell::decompress(a)) << a.key;
}

TEST(ThreadPool, GrowsToRunBlockingTasksSideBySide) {
  // Declared before the pool, so destroyed after it: its tasks use all three.
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  auto finish = [&] {
    std::lock_guard lock(m);
    ++done;
    cv.notify_all();
  };
  shell::ThreadPool pool(6);
  std::latch all_running(6);
  for (int i = 0; i < 6; ++i)
    pool.spawn([&] {
      all_running.arrive_and_wait();  // needs six threads at once
      finish();
    });
  // Tasks queued beyond the limit still run once a thread is free.
  for (int i = 0; i < 20; ++i) pool.spawn(finish);
  std::unique_lock lock(m);
  // 6 latched tasks plus 20 queued make 26. With five threads the latch would never open, and the
  // wait would give up after ten seconds.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == 26; }));
}

}  // namespace
