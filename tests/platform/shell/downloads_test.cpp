// Names and places of the files the desktop window saves for its pages.
#include "platform/shell/gtk/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnik {
namespace {

namespace fs = std::filesystem;

// Each row runs one suggested name through safe_download_name and compares the whole result. The
// rows also pin how the rules combine: "a/b/" gives "b", so a trailing separator does not leave an
// empty name, and a name with nothing left after stripping becomes "download".
TEST(Downloads, SafeNameTable) {
    struct Case {
        // A std::string rather than a C string, because one row holds a zero byte in the middle
        // and a const char* would end there.
        std::string suggested;
        std::string expected;
    } cases[] = {
        {"export.txt", "export.txt"},
        {"Чат с Аней 2024-05-01.html", "Чат с Аней 2024-05-01.html"},
        {"photo 1.jpeg", "photo 1.jpeg"},
        // Folders are dropped, whichever separator.
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"/absolute/path/file.bin", "file.bin"},
        {"a/b/", "b"},
        // Nothing hidden, no "." or "..", no trailing dots or spaces.
        {".bashrc", "bashrc"},
        {"...hidden.txt", "hidden.txt"},
        {" . .x", "x"},
        {"name.txt. . ", "name.txt"},
        {".", "download"},
        {"..", "download"},
        {"", "download"},
        {"/", "download"},
        {"  ", "download"},
        // Controls and marks that turn the text around become visible underscores.
        {std::string("a\nb\tc\rd") + '\0' + "e", "a_b_c_d_e"},
        {"report\x7f.pdf", "report_.pdf"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"x\u2066y\u2069z\u200Fw\uFEFF", "x_y_z_w_"},
        {"c1\xC2\x85.txt", "c1_.txt"},
        // Bytes that are not UTF-8, one underscore each.
        {"bad\xFF\xFE.txt", "bad__.txt"},
        {"cut\xD0", "cut_"},
        {"over\xC0\xAF.txt", "over__.txt"},
        {"surrogate\xED\xA0\x80", "surrogate___"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
    }
}

TEST(Downloads, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
    // 305 bytes go in. The five bytes of ".html" are kept and the run of letters gives up the
    // rest, so the result fills the limit exactly.
    const std::string ascii = safe_download_name(std::string(300, 'a') + ".html");
    EXPECT_EQ(ascii, std::string(kMaxDownloadNameBytes - 5, 'a') + ".html");

    // Two-byte letters, and a limit that falls inside one: the cut steps back before it.
    std::string cyrillic;
    for (int i = 0; i < 150; ++i) cyrillic += "ж";
    const std::string cut = safe_download_name(cyrillic + ".html");
    // The letters take 300 bytes, and the room left for them, the limit less 5, is odd. An odd cut
    // would split a two-byte letter, so one more byte is dropped and the result ends one below the
    // limit.
    EXPECT_EQ(cut.size(), kMaxDownloadNameBytes - 1);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".html");
    const std::string letters = cut.substr(0, cut.size() - 5);
    EXPECT_EQ(letters.size() % 2, 0u);
    for (std::size_t i = 0; i < letters.size(); i += 2) EXPECT_EQ(letters.substr(i, 2), "ж") << i;

    // An "extension" that long is part of the name.
    const std::string no_ext = safe_download_name("a." + std::string(300, 'b'));
    // Here the cut is a plain one at the limit: "a." takes two bytes and the b's fill what
    // remains.
    EXPECT_EQ(no_ext, "a." + std::string(kMaxDownloadNameBytes - 2, 'b'));
}

TEST(Downloads, NumberedNames) {
    struct Case {
        const char* name;
        int n;
        const char* expected;
    } cases[] = {
        {"export.txt", 1, "export (1).txt"},
        {"export.txt", 12, "export (12).txt"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"README", 2, "README (2)"},
        {".x", 1, ".x (1)"},
    };
    // The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar (1).gz".
    // A dot at the very start does not begin an extension, so ".x" gets its number at the end.
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

TEST(Downloads, FolderTable) {
    struct Case {
        const char* configured;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/anna/Загрузки", "/home/anna", "/home/anna/Загрузки"},
        {nullptr, "/home/anna", "/home/anna/Downloads"},
        {"", "/home/anna", "/home/anna/Downloads"},
        {"relative/dir", "/home/anna", "/home/anna/Downloads"},
        {nullptr, nullptr, ""},
        {nullptr, "relative-home", ""},
    };
    // A configured folder counts only when it is absolute; null, empty and relative values fall
    // back to Downloads under the home folder. Without an absolute home the result is an empty
    // path, which claim_download_path refuses.
    for (const auto& c : cases) {
        // The null checks in the message matter, since streaming a null const char* is undefined.
        EXPECT_EQ(download_folder(c.configured, c.home), fs::path(c.expected))
            << (c.configured ? c.configured : "(null)") << " " << (c.home ? c.home : "(null)");
    }
}

class ClaimDownloadPath : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tarnik-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        ::chmod(root.c_str(), 0700);
        // With an error code, remove_all reports a failed cleanup here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string content(const fs::path& p) {
        std::ifstream in(p);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
};

TEST_F(ClaimDownloadPath, MakesTheFolderAndNeverReusesAName) {
    const fs::path folder = root / "new" / "Downloads";
    // Neither "new" nor "Downloads" exists yet. The call creates both and leaves an empty file
    // that holds the name.
    auto first = claim_download_path(folder, "export.txt");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / "export.txt");
    EXPECT_TRUE(fs::is_regular_file(*first));
    EXPECT_EQ(fs::file_size(*first), 0u);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next claim. It would be lost if that claim reused or truncated the file.
    std::ofstream(*first) << "saved earlier";
    // A link under the next name, pointing elsewhere, is not followed or replaced either.
    fs::create_symlink(root / "target", folder / "export (1).txt");
    // "export.txt" and "export (1).txt" are both taken, so the claim moves on to 2. The link
    // dangles, and a check that follows links would call its name free; opening it for creation
    // could then make the target.
    auto second = claim_download_path(folder, "export.txt");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, folder / "export (2).txt");
    EXPECT_EQ(content(*first), "saved earlier");
    EXPECT_FALSE(fs::exists(root / "target"));
    EXPECT_TRUE(fs::is_symlink(folder / "export (1).txt"));
    // The claimed file is the user's own.
    EXPECT_EQ(fs::status(*second).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(ClaimDownloadPath, RefusesFoldersItCannotUse) {
    std::ofstream(root / "plain-file") << "x";
    struct Case {
        fs::path folder;
        std::string_view error;
    } cases[] = {
        {"", kDownloadFolderUnusable},
        {"relative/Downloads", kDownloadFolderUnusable},
        {root / "plain-file", kDownloadFolderUnusable},
        {root / "plain-file" / "below", kDownloadFolderUnusable},
    };
    // The plain file is tried both as the folder itself and as a parent of it.
    for (const auto& c : cases) {
        auto r = claim_download_path(c.folder, "x.txt");
        ASSERT_FALSE(r) << c.folder;
        EXPECT_EQ(r.error(), c.error) << c.folder;
    }
    // A folder that cannot be written (root may write anywhere; the check means nothing then).
    if (::geteuid() != 0) {
        fs::create_directories(root / "locked");
        ::chmod((root / "locked").c_str(), 0500);
        // The folder exists but mode 0500 denies creating entries in it, so the error is the one
        // for writing, not the one for an unusable folder.
        auto r = claim_download_path(root / "locked", "x.txt");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kDownloadNotWritten);
    }
}

}  // namespace
}  // namespace tarnik
