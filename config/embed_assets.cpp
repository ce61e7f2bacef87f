// Build-time tool: Brotli-compresses the web assets and writes them as a C++
// source holding one constant byte array per asset and the table over them.
//
//   quilo_embed_assets <out.cpp> <asset path> <file> [<asset path> <file> ...]
//
// The table is sorted by asset path, byte by byte, so that the program can
// look paths up by binary search.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Asset {
  std::string path;
  std::vector<std::uint8_t> compressed;
};

bool read_file(const std::string& name, std::string& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& data, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is 0 only when it overflows
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal for an asset path (paths are plain ASCII; escape the rest).
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::cerr << "usage: " << argv[0] << " <out.cpp> [<asset path> <file>]...\n";
    return 2;
  }
  std::vector<Asset> assets;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string data;
    if (!read_file(argv[i + 1], data)) {
      std::cerr << argv[0] << ": cannot read " << argv[i + 1] << "\n";
      return 1;
    }
    Asset asset{argv[i], {}};
    if (!compress(data, asset.compressed)) {
      std::cerr << argv[0] << ": cannot compress " << argv[i + 1] << "\n";
      return 1;
    }
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < assets.size(); ++i) {
    if (assets[i].path == assets[i - 1].path) {
      std::cerr << argv[0] << ": asset path given twice: " << assets[i].path << "\n";
      return 1;
    }
  }

  std::ostringstream src;
  src << "// Generated at build time by quilo_embed_assets; do not edit.\n"
         "#include \"config/embedded_assets.h\"\n\n"
         "namespace quilo {\nnamespace {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    src << "constexpr std::uint8_t kAsset" << i << "[] = {";
    for (std::size_t j = 0; j < assets[i].compressed.size(); ++j) {
      src << (j % 16 == 0 ? "\n    " : " ") << unsigned(assets[i].compressed[j]) << ",";
    }
    src << "\n};\n";
  }
  src << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    src << "    {" << literal(assets[i].path) << ", kAsset" << i << "},\n";
  }
  if (assets.empty()) src << "    {},\n";  // an array needs one element; the span below excludes it
  src << "};\n}  // namespace\n\n"
         "std::span<const EmbeddedAsset> compiled_assets() {\n"
         "  return std::span<const EmbeddedAsset>(kAssets, "
      << assets.size() << ");\n}\n\n}  // namespace quilo\n";

  std::string out_name = argv[1];
  std::string tmp = out_name + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out.flush()) {
      std::cerr << argv[0] << ": cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out_name.c_str()) != 0) {
    std::cerr << argv[0] << ": cannot write " << out_name << "\n";
    return 1;
  }
  return 0;
}
