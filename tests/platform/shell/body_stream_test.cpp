// The stream WebKit reads a scheme answer's body from: every byte once, in
// reads no larger than the cap, from memory, from an open file or from a
// pipe the body still arrives through, and asynchronous reads served
// without a thread.
#include "platform/shell/body_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace zuvor::shell {
namespace {

enum class From { memory, file };

// Owns a stream together with the bytes it should deliver. The directory is declared before the
// path because the path's initializer uses it.
struct Body {
  zuvor::testing::TempDir dir;
  std::filesystem::path path = dir.path() / "body.bin";
  std::vector<std::uint8_t> data;
  GBytes* bytes = nullptr;
  GInputStream* stream = nullptr;
  Body(std::size_t size, std::size_t cap, From from = From::memory) : data(size) {
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which truncates to 1. A block delivered twice or out of place therefore shows
    // up in the comparison.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    if (from == From::memory) {
      // g_bytes_new copies the data, so the stream never reads from the vector the results are
      // compared with.
      bytes = g_bytes_new(data.data(), data.size());
      stream = body_stream_new(bytes, cap);
      return;
    }
    // The temporary is destroyed at the end of this statement, which flushes and closes the file
    // before it is opened for reading below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    auto opened = open_file_for_reading(path, 1 << 20);
    // A throwing constructor never runs the destructor, so the stream that is still null is not
    // unreferenced.
    if (!opened) throw std::runtime_error(opened.error().text);
    stream = body_stream_new_for_file(std::move(*opened), cap);
  }
  // Members are destroyed after this body, so the stream is released while the temporary directory
  // still exists.
  ~Body() {
    g_object_unref(stream);
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};

// Every read until the end or an error: what each returned, the bytes, and
// the error's text.
struct ReadAll {
  std::vector<gssize> reads;
  std::vector<std::uint8_t> got;
  std::string error;
};

ReadAll read_all(GInputStream* stream, std::size_t buffer_bytes) {
  ReadAll all;
  std::vector<std::uint8_t> buffer(buffer_bytes);
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    // Recorded before the loop can stop, so the list also holds the closing 0 or -1 that the tests
    // compare.
    all.reads.push_back(n);
    if (error != nullptr) {
      all.error = error->message;
      g_error_free(error);
    }
    // Zero is the end and -1 an error; leaving here also keeps -1 from being added to the buffer's
    // begin iterator below.
    if (n <= 0) break;
    all.got.insert(all.got.end(), buffer.begin(), buffer.begin() + n);
  }
  return all;
}

TEST(BodyStream, ReadsHandOutEveryByteOnceAndNoMoreThanTheCap) {
  struct Case {
    std::size_t size, cap, buffer;
    std::vector<gssize> reads;  // what each read returns, up to the end's 0
  };
  // Each read returns the smallest of the cap, the buffer and what is left. With 10000 bytes and a
  // cap of 3584, two full reads leave 10000 - 7168 = 2832; a buffer of 1000 is below the cap and
  // gives ten equal reads.
  const Case cases[] = {
      {10000, 3584, 8192, {3584, 3584, 2832, 0}},
      {10000, 3584, 1000, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 0}},
      {3584, 3584, 8192, {3584, 0}},
      {0, 3584, 8192, {0}},
  };
  for (const From from : {From::memory, From::file}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, buffer " + std::to_string(c.buffer) +
                   (from == From::file ? ", from a file" : ", from memory"));
      Body body(c.size, c.cap, from);
      ReadAll all = read_all(body.stream, c.buffer);
      EXPECT_EQ(all.error, "");
      EXPECT_EQ(all.reads, c.reads);
      EXPECT_EQ(all.got, body.data);
    }
  }
}

TEST(BodyStream, AFileBodyIsTheSizeTheFileHadWhenOpenedAndACutFileFailsTheRead) {
  // Grown after it was opened: the answer's length stands, the rest is not
  // read.
  Body grown(10000, 3584, From::file);
  // The file now has 10004 bytes, and they are on disk before the first read because the temporary
  // stream closes here.
  std::ofstream(grown.path, std::ios::binary | std::ios::app) << "more";
  ReadAll all = read_all(grown.stream, 8192);
  EXPECT_EQ(all.reads, (std::vector<gssize>{3584, 3584, 2832, 0}));
  EXPECT_EQ(all.got, grown.data);

  // Cut short: what is there, then an error rather than an early end.
  Body cut(10000, 3584, From::file);
  ASSERT_EQ(::truncate(cut.path.c_str(), 5000), 0);
  all = read_all(cut.stream, 8192);
  // The first read takes 3584 of the 5000 bytes left in the file, the second the remaining 1416,
  // and the third fails because 10000 were promised.
  EXPECT_EQ(all.reads, (std::vector<gssize>{3584, 1416, -1}));
  EXPECT_EQ(all.error, "read: the file ended at 5000 of 10000 bytes");
  EXPECT_TRUE(std::equal(all.got.begin(), all.got.end(), cut.data.begin()));
}

TEST(BodyStream, AnAsynchronousReadCompletesOnTheCallersThreadAndASkipMovesOn) {
  for (const From from : {From::memory, From::file}) {
    SCOPED_TRACE(from == From::file ? "from a file" : "from memory");
    Body body(10000, 3584, from);
    GError* error = nullptr;
    // The skip stays below the cap of 3584. It must advance the same position that reads use,
    // which is why the bytes are later compared from offset 3000.
    EXPECT_EQ(g_input_stream_skip(body.stream, 3000, nullptr, &error), 3000);
    ASSERT_EQ(error, nullptr);

    // The callback gets a pointer to this local, which stays valid because the loop below runs
    // until the callback quits it.
    struct Read {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      GBytes* got = nullptr;
      std::thread::id on;
    } read;
    std::vector<std::uint8_t> buffer(8192);
    // Only the buffer's size is used, as this call allocates its own result. It asks for 8192
    // bytes and the cap brings that down to 3584.
    g_input_stream_read_bytes_async(
        body.stream, buffer.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          // The error is not collected; a failed read leaves a null result, which the assertion
          // after the loop catches.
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
    // After the skip and the read, 10000 - 3000 - 3584 = 3416 bytes remain, so a further read
    // would not have to wait.
    EXPECT_TRUE(g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(body.stream)));
  }
}

// WebKit's way of reading: an asynchronous read, and the next when it has
// completed, on the main loop, until the end or an error.
struct AsyncReads {
  // Pending reads hold a raw pointer to this object and to its buffer, so it must stay in place,
  // with the buffer unresized, until the loop has quit. A GInputStream allows one outstanding
  // operation, so each read is started from the callback of the one before.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GInputStream* stream = nullptr;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(8192);
  std::vector<gssize> reads;
  std::vector<std::uint8_t> got;
  std::string error;
  std::thread::id on;

  explicit AsyncReads(GInputStream* s) : stream(s) {}
  ~AsyncReads() { g_main_loop_unref(loop); }
  void next() {
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<AsyncReads*>(data);
          GError* failure = nullptr;
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &failure);
          self->reads.push_back(n);
          self->on = std::this_thread::get_id();
          if (failure != nullptr) {
            self->error = failure->message;
            g_error_free(failure);
          }
          if (n <= 0) return g_main_loop_quit(self->loop);
          self->got.insert(self->got.end(), self->buffer.begin(), self->buffer.begin() + n);
          // Starts the next read only after the bytes were copied out, because it writes into the
          // same buffer.
          self->next();
        },
        this);
  }
  // The first read can be issued before the loop runs: its callback is dispatched by the loop, so
  // the quit cannot come too early.
  void run() {
    next();
    g_main_loop_run(loop);
  }
};

TEST(BodyStream, APipeIsReadAsItsBytesArriveAndABreakFailsTheRead) {
  for (const bool breaks : {false, true}) {
    SCOPED_TRACE(breaks ? "breaks off" : "whole");
    auto pipe = make_body_pipe(4096);
    ASSERT_TRUE(pipe) << pipe.error();
    std::vector<std::uint8_t> sent(20000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    GInputStream* stream = body_stream_new_for_pipe(std::move(pipe->reader), 3584);
    // The writer runs beside the reads, five times the pipe's size: a read
    // that finds nothing waits on the main loop for bytes from another
    // thread.
    std::thread writer([&, w = std::move(pipe->writer)]() mutable {
      ASSERT_TRUE(w.write(sent));
      // The failure is set after all 20000 bytes were written, so both rounds must deliver the
      // full content and differ only in the last result.
      if (breaks) return w.fail("response body: io: transfer closed with 100 bytes remaining to read");
      w.finish();
    });
    AsyncReads reads(stream);
    // The reads must run before the join: the writer cannot finish until they make room, so
    // joining first would wait forever.
    reads.run();
    writer.join();
    EXPECT_EQ(reads.on, std::this_thread::get_id());
    EXPECT_EQ(reads.got, sent);
    // Leaves out the closing 0 or -1. The sizes in between depend on how the two threads
    // interleave, so only their bounds are checked. Writing k + 1 < size avoids the wrap that size
    // - 1 would give on an empty list.
    for (std::size_t k = 0; k + 1 < reads.reads.size(); ++k) {
      EXPECT_GT(reads.reads[k], 0);
      EXPECT_LE(reads.reads[k], 3584);
    }
    EXPECT_EQ(reads.reads.back(), breaks ? -1 : 0);
    EXPECT_EQ(reads.error, breaks ? "response body: io: transfer closed with 100 bytes remaining to read" : "");
    g_object_unref(stream);
  }
}

TEST(BodyStream, DroppingAPipesStreamLetsItsWriterGo) {
  auto pipe = make_body_pipe(16);
  ASSERT_TRUE(pipe);
  // Starts as true so that the final false can only come from the write itself.
  bool written = true;
  std::thread writer([&, w = std::move(pipe->writer)]() mutable { written = w.write(std::vector<std::uint8_t>(17)); });
  // The writer offers 17 bytes to a pipe of 16 and nobody reads. Releasing the stream's only
  // reference has to drop the reader with it, or the join below would never return.
  g_object_unref(body_stream_new_for_pipe(std::move(pipe->reader), 3584));
  writer.join();
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace zuvor::shell
