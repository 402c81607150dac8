// The stream WebKit reads a scheme answer's body from: every byte once, in
// reads no larger than the cap, and asynchronous reads served without a
// thread.
#include "platform/shell/body_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace zuvor::shell {
namespace {

struct Body {
  std::vector<std::uint8_t> data;
  GBytes* bytes;
  GInputStream* stream;
  Body(std::size_t size, std::size_t cap) : data(size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    bytes = g_bytes_new(data.data(), data.size());
    stream = body_stream_new(bytes, cap);
  }
  ~Body() {
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
};

TEST(BodyStream, ReadsHandOutEveryByteOnceAndNoMoreThanTheCap) {
  struct Case {
    std::size_t size, cap, buffer;
    std::vector<gssize> reads;  // what each read returns, up to the end's 0
  };
  const Case cases[] = {
      {10000, 3584, 8192, {3584, 3584, 2832, 0}},
      {10000, 3584, 1000, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 0}},
      {3584, 3584, 8192, {3584, 0}},
      {0, 3584, 8192, {0}},
  };
  for (const Case& c : cases) {
    Body body(c.size, c.cap);
    std::vector<std::uint8_t> got;
    std::vector<gssize> reads;
    std::vector<std::uint8_t> buffer(c.buffer);
    for (;;) {
      GError* error = nullptr;
      const gssize n = g_input_stream_read(body.stream, buffer.data(), buffer.size(), nullptr, &error);
      ASSERT_EQ(error, nullptr) << error->message;
      reads.push_back(n);
      if (n <= 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(reads, c.reads) << c.size << " bytes, buffer " << c.buffer;
    EXPECT_EQ(got, body.data) << c.size << " bytes, buffer " << c.buffer;
  }
}

TEST(BodyStream, AnAsynchronousReadCompletesOnTheCallersThreadAndASkipMovesOn) {
  Body body(10000, 3584);
  GError* error = nullptr;
  EXPECT_EQ(g_input_stream_skip(body.stream, 3000, nullptr, &error), 3000);
  ASSERT_EQ(error, nullptr);

  struct Read {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GBytes* got = nullptr;
    std::thread::id on;
  } read;
  std::vector<std::uint8_t> buffer(8192);
  g_input_stream_read_bytes_async(
      body.stream, buffer.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        r->got = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        r->on = std::this_thread::get_id();
        g_main_loop_quit(r->loop);
      },
      &read);
  g_main_loop_run(read.loop);
  g_main_loop_unref(read.loop);
  ASSERT_NE(read.got, nullptr);
  EXPECT_EQ(read.on, std::this_thread::get_id());
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(read.got, &size));
  ASSERT_EQ(size, 3584u);
  EXPECT_TRUE(std::equal(data, data + size, body.data.begin() + 3000));
  g_bytes_unref(read.got);
  EXPECT_TRUE(g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(body.stream)));
}

}  // namespace
}  // namespace zuvor::shell
