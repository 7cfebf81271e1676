// vemo.json, the manifest of a project or package, as text in and text out: callers
// find, read and write the file and word their own failures to do so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/dep_spec.h"
#include "support/expected.h"

namespace vemo {

// Dependencies by the name scripts import them under. Names are unique; entries keep the
// order in which they were first read or added, and the writer follows it.
class DependencyTable {
 public:
  using Entry = std::pair<std::string, DepSpec>;

  const DepSpec* find(std::string_view name) const;
  // Replaces the entry of `name` in place, or adds it at the end.
  void set(std::string name, DepSpec spec);
  bool erase(std::string_view name);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const DependencyTable& other) const { return entries_ == other.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // name -> position in entries_
};

// The eleven fields, in the order the writer emits them. Texts are kept as written.
struct Manifest {
  std::optional<std::string> module;  // host/owner/repo
  std::string version;
  std::string entrypoint;  // relative to the package root
  std::vector<std::string> capabilities;
  DependencyTable dependencies;
  std::vector<std::string> exports;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> license;
  std::optional<std::string> homepage;
  std::optional<std::string> vemo;

  bool operator==(const Manifest&) const = default;
};

// The validated manifest, or an error text beginning "vemo.json: ". Keys other than the
// eleven fields (the "environment" object and the defaults that `run` reads) are skipped.
Expected<Manifest> read_manifest(std::string_view text);

// Two-space pretty JSON ending in a line feed; empty lists, an empty table and absent
// texts are left out.
std::string write_manifest(const Manifest& manifest);

// The new text of a vemo.json that held `previous` and was read into `manifest`: the
// text of `write_manifest`, then every top-level member of `previous` outside the eleven
// fields (the "environment" object, the defaults that `run` reads, any other key), in
// their order, repeats included, each value as it was (numbers keep their digits), laid
// out the same way. Editing the dependencies thus loses nothing else of the file. Fails
// with the reader's "vemo.json: {}" when `previous` is not one JSON object.
Expected<std::string> rewrite_manifest(std::string_view previous, const Manifest& manifest);

}  // namespace vemo
