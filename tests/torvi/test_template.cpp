/*
 * Tests that Torvi::Template reads its file only when write is called, replaces $NAME$ tokens with
 * the text streamed through get_stream, and reports problems. Each test writes a fresh file
 * through the fixture, fills some streams, then renders into a string stream while standard error
 * is captured, so both the page and any warning can be compared. The expectations cover several
 * rules: only the first occurrence is replaced, substitution goes in name order, output stops at
 * the first zero byte, each defined macro missing from the file warns once, and an unreadable file
 * throws an exception naming its path.
 */
#include "torvi/template.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "torvi/exception.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class TemplateTest : public ::testing::Test {
protected:
    // A template on a fresh file holding `contents`.
    Torvi::Template page(const std::string& contents) {
        // count_ gives each call its own file name (page1.html, page2.html, ...), so two templates
        // in one test never share a file.
        const std::string path = dir_.file("page" + std::to_string(++count_) + ".html");
        qeltest::write_file(path, contents);
        return Torvi::Template(path);
    }

    // The filled page, and what went to standard error meanwhile.
    static std::pair<std::string, std::string> render(Torvi::Template& t) {
        std::ostringstream out;
        // Capture starts before write so a warning printed during it is caught; GetCapturedStderr
        // ends the capture and returns the text.
        CaptureStderr();
        t.write(out);
        return {out.str(), GetCapturedStderr()};
    }

    qeltest::TempDir dir_;
    int count_ = 0;
};

TEST_F(TemplateTest, FillsMacrosAndKeepsTheRestByteForByte) {
    auto t = page("<h1>$TITLE$</h1>\n<p>$BODY$ \xE9</p>$UNDEFINED$\n");
    t.get_stream("TITLE") << "Estado";
    t.get_stream("BODY") << "<b>" << 42 << "</b>";
    auto [out, err] = render(t);
    // Values go in unescaped; a token whose macro was never defined stays,
    // without a warning.
    EXPECT_EQ(out, "<h1>Estado</h1>\n<p><b>42</b> \xE9</p>$UNDEFINED$\n");
    EXPECT_EQ(err, "");
}

TEST_F(TemplateTest, OnlyTheFirstOccurrenceIsReplaced) {
    auto t = page("$A$ $A$");
    t.get_stream("A") << "x";
    EXPECT_EQ(render(t).first, "x $A$");
}

TEST_F(TemplateTest, StreamTextAccumulatesAcrossRequests) {
    auto t = page("[$A$]");
    t.get_stream("A") << "one,";
    t.get_stream(std::string("A")) << "two";
    EXPECT_EQ(render(t).first, "[one,two]");
}

TEST_F(TemplateTest, RequestedButUnwrittenStreamRemovesItsToken) {
    auto t = page("a$EMPTY$b");
    t.get_stream("EMPTY");
    auto [out, err] = render(t);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(err, "");
}

// A is substituted before B, so the "$B$" inside A's value lands in the buffer ahead of the file's
// own $B$ token, and B's single replacement takes that earlier one: "[b] and $B$".
TEST_F(TemplateTest, MacrosGoInNameOrderSoAnEarlierValueReceivesALaterToken) {
    auto t = page("$A$ and $B$");
    // Defined B first: the order of definition does not matter, the names do.
    t.get_stream("B") << "b";
    t.get_stream("A") << "[$B$]";
    EXPECT_EQ(render(t).first, "[b] and $B$");
}

TEST_F(TemplateTest, OutputEndsAtTheFirstZeroByte) {
    // The explicit length 20 keeps the embedded zero byte and what follows it; a plain literal
    // would end at the zero.
    auto t = page(std::string("before $A$\0after $B$", 20));
    t.get_stream("A") << "a";
    t.get_stream("B") << "b";
    auto [out, err] = render(t);
    // B's token lies past the zero byte: it is replaced in the buffer but
    // never written.
    EXPECT_EQ(out, "before a");
    EXPECT_EQ(err, "");
}

// An empty file with one defined macro yields empty output and exactly one warning line naming
// that macro between dollar signs.
TEST_F(TemplateTest, DefinedMacroMissingFromTheFileWarnsOncePerMacro) {
    auto t = page("");
    t.get_stream("CONTENT") << "lost";
    auto [out, err] = render(t);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Warning: undefined template macro $CONTENT$.\n");

    // A, B and C are defined but the file holds only $B$: A and C each warn, in name order, C
    // included although its stream was requested but never written.
    auto u = page("$B$");
    u.get_stream("A") << "a";
    u.get_stream("B") << "b";
    u.get_stream("C");
    auto [out2, err2] = render(u);
    EXPECT_EQ(out2, "b");
    EXPECT_EQ(err2, "Warning: undefined template macro $A$.\n"
                    "Warning: undefined template macro $C$.\n");
}

TEST_F(TemplateTest, UnreadableFileThrowsFileNotFound) {
    // A missing file and a directory both count as unreadable; in both cases nothing reaches the
    // output stream before the exception.
    for (const std::string& path : {dir_.file("missing.html"), dir_.path()}) {
        Torvi::Template t(path);
        t.get_stream("A") << "a";
        std::ostringstream out;
        try {
            t.write(out);
            ADD_FAILURE() << "no exception for " << path;
        } catch (const Torvi::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "File not found: " + path);
        }
        EXPECT_EQ(out.str(), "");
    }
}

// The file is created only after the constructor has run, and write still fills it, so
// construction does not read the file.
TEST_F(TemplateTest, FileIsReadAtWriteTimeNotAtConstruction) {
    const std::string path = dir_.file("late.html");
    Torvi::Template t(path);
    t.get_stream("A") << "x";
    qeltest::write_file(path, "<$A$>");
    EXPECT_EQ(render(t).first, "<x>");
}

} // namespace
