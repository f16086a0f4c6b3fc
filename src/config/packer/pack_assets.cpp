// Build-time tool: packs the UI build output into a C++ source holding the asset table.
//   pack_assets <dist dir> <output .cpp>
// Every file is Brotli-compressed; scripts are hashed for the content security policy.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kContentTypes = {
    {".html", "text/html"},          {".js", "text/javascript"},  {".mjs", "text/javascript"},
    {".css", "text/css"},            {".svg", "image/svg+xml"},   {".png", "image/png"},
    {".ico", "image/x-icon"},        {".webp", "image/webp"},     {".jpg", "image/jpeg"},
    {".woff2", "font/woff2"},        {".woff", "font/woff"},      {".json", "application/json"},
    {".wasm", "application/wasm"},   {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},
    {".txt", "text/plain"},
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string csp_hash(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string compress(const std::string& plain, bool text) {
    std::size_t cap = BrotliEncoderMaxCompressedSize(plain.size());
    if (cap == 0) cap = plain.size() + 1024;
    std::string out(cap, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Bodies of the classic inline scripts of a page (no src attribute), as the browser hashes them.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        auto tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(pos, tag_end - pos);
        auto close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return out;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 3) {
        std::cerr << "usage: pack_assets <dist dir> <output .cpp>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no files in " + dist.string());

    std::ostringstream body;
    std::ostringstream entries;
    std::vector<std::pair<std::string, std::string>> script_hashes;  // path, hash
    std::string index_html;
    std::map<std::string, std::vector<std::string>> inline_hashes;
    int n = 0;
    for (const auto& file : files) {
        std::string rel = "/" + fs::relative(file, dist).generic_string();
        auto type = kContentTypes.find(file.extension().string());
        if (type == kContentTypes.end()) throw std::runtime_error("no content type for " + rel);
        std::string plain = read_file(file);
        bool text = type->second.rfind("text/", 0) == 0 || type->second == "image/svg+xml" ||
                    type->second == "application/json";
        std::string packed = compress(plain, text);
        body << "const unsigned char k_file_" << n << "[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            if (i % 24 == 0) body << "\n";
            body << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
        }
        body << "\n};\n";
        entries << "    {" << c_string(rel) << ", " << c_string(type->second) << ", k_file_" << n << ", "
                << packed.size() << ", " << plain.size() << "},\n";
        if (type->second == "text/javascript") script_hashes.emplace_back(rel, csp_hash(plain));
        if (type->second == "text/html") {
            if (rel == "/index.html") index_html = plain;
            for (const auto& s : inline_scripts(plain)) inline_hashes[rel].push_back(csp_hash(s));
        }
        ++n;
    }
    // Scripts the entry page loads come first, then the chunks it loads on demand.
    std::stable_sort(script_hashes.begin(), script_hashes.end(), [&](const auto& a, const auto& b) {
        bool ia = index_html.find(a.first) != std::string::npos;
        bool ib = index_html.find(b.first) != std::string::npos;
        return ia && !ib;
    });

    std::ostringstream out;
    out << "// Generated by pack_assets from the UI build output. Do not edit.\n"
        << "#include \"config/asset_table.h\"\n\nnamespace tarnik {\nnamespace {\n\n"
        << body.str() << "\nconst AssetEntry k_files[] = {\n" << entries.str() << "};\n\n"
        << "const std::string_view k_script_hashes[] = {\n";
    for (const auto& [path, hash] : script_hashes) out << "    " << c_string(hash) << ",  // " << path << "\n";
    if (script_hashes.empty()) out << "    \"\",\n";
    out << "};\n\n";
    int p = 0;
    for (const auto& [page, hashes] : inline_hashes) {
        out << "const std::string_view k_inline_" << p++ << "[] = {";
        for (const auto& h : hashes) out << c_string(h) << ", ";
        out << "};\n";
    }
    out << "const InlineScriptHashes k_inline[] = {\n";
    p = 0;
    for (const auto& [page, hashes] : inline_hashes) out << "    {" << c_string(page) << ", k_inline_" << p++ << "},\n";
    if (inline_hashes.empty()) out << "    {\"\", {}},\n";
    out << "};\n\n}  // namespace\n\nconst AssetTable& builtin_assets() {\n"
        << "    static const AssetTable table{k_files, std::span<const std::string_view>(k_script_hashes, "
        << script_hashes.size() << "), std::span<const InlineScriptHashes>(k_inline, " << inline_hashes.size()
        << ")};\n    return table;\n}\n\n}  // namespace tarnik\n";

    // Write only on change so that the table is not recompiled needlessly.
    std::string text = out.str();
    const fs::path target = argv[2];
    if (fs::exists(target) && read_file(target) == text) return 0;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
    return 0;
} catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
}
