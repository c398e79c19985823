/*
 * Checks, row by row, that get_mime_type picks a content type from the text after the path's last
 * dot, matched case-sensitively, with a charset only on JavaScript and CSS, and falls back to
 * application/octet-stream for unknown, missing, empty or trailing-dot extensions and for a dot
 * that sits in a directory name.
 */
#include "torvi/http/file_handler.hpp"

#include <gtest/gtest.h>

namespace {

// One row of the table: the path handed in and the exact string expected back, charset suffix
// included.
struct MimeCase {
    const char* path;
    const char* type;
};

class MimeType : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeType, FollowsTheExactExtension) {
    // The path is streamed with a failure so the broken row is named, since the parameter index
    // alone does not say which one it was.
    EXPECT_EQ(Torvi::HTTP::FileHandler::get_mime_type(GetParam().path), GetParam().type)
        << "path: " << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MimeType,
    ::testing::Values(MimeCase{"/public/javascript/jquery.js", "text/javascript; charset=utf-8"},
                      MimeCase{"/public/stylesheet/site.css", "text/css; charset=utf-8"},
                      MimeCase{"/public/a.html", "text/html"},
                      MimeCase{"/public/a.htm", "text/html"},
                      MimeCase{"/public/a.jpg", "image/jpeg"},
                      MimeCase{"/public/a.jpeg", "image/jpeg"},
                      MimeCase{"/public/a.png", "image/png"},
                      MimeCase{"/public/a.PNG", "application/octet-stream"},  // case-sensitive
                      MimeCase{"/public/a.Js", "application/octet-stream"},
                      MimeCase{"/public/README", "application/octet-stream"},
                      MimeCase{"/public/a.txt", "application/octet-stream"},
                      MimeCase{"/public/a.js.gz", "application/octet-stream"},  // last "." only
                      MimeCase{"/public/v1.2/logo", "application/octet-stream"},
                      MimeCase{"/public/a.", "application/octet-stream"},
                      MimeCase{"", "application/octet-stream"}));

} // namespace
