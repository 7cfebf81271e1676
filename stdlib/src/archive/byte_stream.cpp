#include "archive/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "support/files.h"

namespace vemo::archive {
namespace {

constexpr size_t kGzipBuffer = 32 * 1024;

class FileSource : public ByteSource {
 public:
  explicit FileSource(UniqueFd fd) : fd_(std::move(fd)) {}
  Expected<size_t> read(char* buffer, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return error_text(os_error_text(errno));
    }
  }

 private:
  UniqueFd fd_;
};

class GzipSource : public ByteSource {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> file) : file_(std::move(file)), in_(kGzipBuffer, '\0') {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipSource() override { inflateEnd(&z_); }

  Expected<size_t> read(char* buffer, size_t n) override {
    if (n == 0 || done_) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    const uInt room = z_.avail_out;
    while (z_.avail_out == room) {
      if (z_.avail_in == 0) {
        auto got = file_->read(in_.data(), in_.size());
        if (!got) return got;
        if (*got == 0) {
          if (!started_) return size_t{0};  // an empty file is an empty archive
          return error_text(seen_ < 2 ? "invalid gzip header" : "unexpected end of gzip stream");
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      if (!started_ || seen_ < 2) {
        // The magic bytes tell a gzip stream from something else before zlib's own text.
        const auto* p = reinterpret_cast<const unsigned char*>(z_.next_in);
        for (uInt i = 0; i < z_.avail_in && seen_ < 2; ++i, ++seen_)
          if (p[i] != (seen_ == 0 ? 0x1f : 0x8b)) return error_text("invalid gzip header");
      }
      started_ = true;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // A further member continues the stream; anything else after the first ends it.
        if (z_.avail_in == 0) {
          auto got = file_->read(in_.data(), in_.size());
          if (!got) return got;
          z_.next_in = reinterpret_cast<Bytef*>(in_.data());
          z_.avail_in = static_cast<uInt>(*got);
        }
        if (z_.avail_in >= 2 && z_.next_in[0] == 0x1f && z_.next_in[1] == 0x8b) {
          inflateReset(&z_);
        } else {
          done_ = true;
          break;
        }
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return error_text(rc == Z_MEM_ERROR ? "out of memory" : "corrupt deflate stream");
      }
    }
    return static_cast<size_t>(room - z_.avail_out);
  }

 private:
  std::unique_ptr<ByteSource> file_;
  std::string in_;
  z_stream z_{};
  bool started_ = false;
  bool done_ = false;
  int seen_ = 0;  // magic bytes checked so far
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Expected<bool> write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() > kBuffer) {
      auto flushed = flush();
      if (!flushed) return flushed;
    }
    if (bytes.size() >= kBuffer) return put(bytes);
    buffer_ += bytes;
    return true;
  }
  Expected<bool> finish() override { return flush(); }

 private:
  static constexpr size_t kBuffer = 64 * 1024;
  Expected<bool> flush() {
    auto done = put(buffer_);
    buffer_.clear();
    return done;
  }
  Expected<bool> put(std::string_view bytes) {
    int err = write_all(fd_, bytes);
    if (err != 0) return error_text(write_error_text(err));
    return true;
  }

  int fd_;
  std::string buffer_;
};

class GzipSink : public ByteSink {
 public:
  explicit GzipSink(int fd) : file_(fd), out_(kGzipBuffer, '\0') {
    if (deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    crc_ = crc32(0, nullptr, 0);
  }
  ~GzipSink() override { deflateEnd(&z_); }

  Expected<bool> write(std::string_view bytes) override {
    auto head = header();
    if (!head) return head;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    length_ += bytes.size();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    return pump(Z_NO_FLUSH);
  }

  Expected<bool> finish() override {
    auto head = header();
    if (!head) return head;
    z_.avail_in = 0;
    auto done = pump(Z_FINISH);
    if (!done) return done;
    std::string trailer;
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((crc_ >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((length_ >> (8 * i)) & 0xFF);
    auto wrote = file_.write(trailer);
    if (!wrote) return wrote;
    return file_.finish();
  }

 private:
  Expected<bool> header() {
    if (headed_) return true;
    headed_ = true;
    static constexpr char kHeader[10] = {0x1f, static_cast<char>(0x8b), 8, 0, 0, 0, 0, 0, 0, static_cast<char>(0xff)};
    return file_.write(std::string_view(kHeader, sizeof kHeader));
  }

  Expected<bool> pump(int flush) {
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&z_, flush);
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0) {
        auto wrote = file_.write(std::string_view(out_.data(), made));
        if (!wrote) return wrote;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return error_text("deflate failed");
    }
  }

  FileSink file_;
  std::string out_;
  z_stream z_{};
  uLong crc_ = 0;
  uint64_t length_ = 0;
  bool headed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> fd_source(UniqueFd fd) { return std::make_unique<FileSource>(std::move(fd)); }

std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> source) {
  return std::make_unique<GzipSource>(std::move(source));
}

std::unique_ptr<ByteSink> file_sink(int fd, bool gzip) {
  if (gzip) return std::make_unique<GzipSink>(fd);
  return std::make_unique<FileSink>(fd);
}

}  // namespace vemo::archive
