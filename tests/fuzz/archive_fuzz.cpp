// libFuzzer target over the archive readers: the zip reader's directory and every entry's
// inflation, and the tar reader over the bytes as they are and as a gzip stream. Besides
// "no crash, no hang", it checks that no entry yields more data than it declared, and that
// the zip reader reads a file through its descriptor as it reads the same bytes in memory.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "archive/byte_stream.h"
#include "archive/tar_reader.h"
#include "project/zip_reader.h"
#include "support/fd_io.h"

namespace {

class MemorySource : public vemo::archive::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  vemo::Expected<size_t> read(char* buffer, size_t n) override {
    // Short reads, so the readers' loops over partial blocks run too.
    n = std::min({n, bytes_.size(), size_t{700}});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// What the reader made of the archive: each entry's outcome, in order.
std::string read_zip(const vemo::Expected<vemo::ZipReader>& reader) {
  if (!reader) return reader.error();
  std::string seen;
  for (const vemo::ZipEntryInfo& entry : reader->entries()) {
    auto usable = reader->check(entry);
    if (!usable) {
      seen += usable.error() + "\n";
      continue;
    }
    uint64_t passed = 0;
    auto done = reader->read_to(entry, [&](std::string_view piece) -> vemo::Expected<bool> {
      passed += piece.size();
      if (passed > entry.size || piece.size() > 8192) std::abort();
      return true;
    });
    seen += (done ? "ok " + std::to_string(passed) : done.error()) + "\n";
  }
  return seen;
}

// The same bytes in memory and in a file read through its descriptor read alike.
void read_zip_both_ways(std::string_view bytes) {
  const std::string in_memory = read_zip(vemo::ZipReader::open(bytes));
  vemo::UniqueFd file(::memfd_create("zip", MFD_CLOEXEC));
  if (!file.ok() || vemo::write_all(file.get(), bytes) != 0) std::abort();
  if (read_zip(vemo::ZipReader::open_file(file.get())) != in_memory) std::abort();
}

void read_tar(vemo::archive::ByteSource& source) {
  vemo::archive::TarReader reader(source);
  char buffer[8192];
  for (int entries = 0; entries < 10000; ++entries) {
    auto entry = reader.next();
    if (!entry || !*entry) return;
    uint64_t got = 0;
    for (;;) {
      auto n = reader.read_data(buffer, sizeof buffer);
      if (!n) return;
      if (*n == 0) break;
      got += *n;
    }
    if (got != (*entry)->size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_zip_both_ways(bytes);
  MemorySource plain(bytes);
  read_tar(plain);
  auto gzip = vemo::archive::gzip_source(std::make_unique<MemorySource>(bytes));
  read_tar(*gzip);
  return 0;
}
