/*
 * Tests Paginator over the log table of the admin schema, checking each page's size, the SELECT
 * with LIMIT and OFFSET it issues, and when paging ends. has_more stays true until a page comes
 * back shorter than the page size. A row count that is an exact multiple of the page size
 * therefore ends only with an empty page, and after the end next issues no query.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mapper_fixture.hpp"
#include "qel/db/mapper/paginator.hpp"
#include "qel/db/model/log.hpp"

using namespace QEL::DB;
using QEL::DB::Model::Log;

namespace {

class PaginatorTest : public qeltest::MapperTest {
protected:
    // Each test starts from the admin schema, so the log table starts empty.
    PaginatorTest() { setup_sql(qeltest::admin_schema); }

    // Rows numbered 1..n, row i made i minutes after a fixed start, so
    // "created_at DESC" lists them n, n-1, ..., 1.
    void fill(int n) {
        const boost::posix_time::ptime start = boost::posix_time::time_from_string("2024-01-01 00:00:00");
        for (int i = 1; i <= n; ++i) {
            Log log;
            // Each row gets a distinct time, so ordering by created_at is unambiguous.
            log.created_at = start + boost::posix_time::minutes(i);
            log.mensagem = "entrada " + std::to_string(i);
            mapper_.dump(log);
        }
    }

    // Page sizes in order until the paginator says no more may follow
    // (bounded, so that a paginator that never ends fails instead of hanging).
    std::vector<std::size_t> page_sizes(Paginator<Log>& pages, std::vector<Log>* all = nullptr) {
        std::vector<std::size_t> sizes;
        // The cap of 10 pages stops a paginator whose has_more never turns false.
        while (pages.has_more() && sizes.size() < 10) {
            std::vector<Log> page;
            pages.next(page);
            sizes.push_back(page.size());
            if (all) all->insert(all->end(), page.begin(), page.end());
        }
        return sizes;
    }
};

} // namespace

TEST_F(PaginatorTest, FortyFiveRowsGiveTwentyTwentyFiveThenNoMore) {
    fill(45);
    // The arguments are the WHERE text (empty adds no WHERE), the ORDER BY text and the page size.
    Paginator<Log> pages(mapper_, "", "created_at DESC", 20);
    std::vector<Log> all;
    EXPECT_EQ(page_sizes(pages, &all), (std::vector<std::size_t>{20, 20, 5}));
    EXPECT_FALSE(pages.has_more());
    // The third page starts at offset 40, two full pages of 20.
    EXPECT_EQ(last_sql(), "SELECT * FROM log ORDER BY created_at DESC LIMIT 20 OFFSET 40");

    // Newest first, no row twice, none left out.
    ASSERT_EQ(all.size(), 45u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].mensagem.value(), "entrada " + std::to_string(45 - i));
}

TEST_F(PaginatorTest, FortyRowsEndOnlyWithAnEmptyPage) {
    fill(40);
    Paginator<Log> pages(mapper_, "", "created_at DESC", 20);
    // The third query finds nothing, and only that empty page ends the paging.
    EXPECT_EQ(page_sizes(pages), (std::vector<std::size_t>{20, 20, 0}));
    EXPECT_EQ(last_sql(), "SELECT * FROM log ORDER BY created_at DESC LIMIT 20 OFFSET 40");
}

TEST_F(PaginatorTest, EmptyTableGivesOneEmptyPage) {
    Paginator<Log> pages(mapper_, "", "created_at DESC", 20);
    // Even an empty table costs one query, which returns an empty page.
    EXPECT_EQ(page_sizes(pages), (std::vector<std::size_t>{0}));
}

TEST_F(PaginatorTest, WhereTextAndOrderGoIntoEveryPage) {
    fill(7);
    // Each page repeats the WHERE and ORDER BY text, and the offset grows by the page size.
    Paginator<Log> pages(mapper_, "id > 2", "id", 3);
    std::vector<Log> first;
    pages.next(first);
    EXPECT_EQ(last_sql(), "SELECT * FROM log WHERE id > 2 ORDER BY id LIMIT 3 OFFSET 0");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].id.value(), 3);
    std::vector<Log> second;
    pages.next(second);
    EXPECT_EQ(last_sql(), "SELECT * FROM log WHERE id > 2 ORDER BY id LIMIT 3 OFFSET 3");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].id.value(), 7);
    EXPECT_FALSE(pages.has_more());
}

TEST_F(PaginatorTest, AfterTheEndNextNeitherQueriesNorTouchesThePage) {
    fill(3);
    Paginator<Log> pages(mapper_, "", "id", 20);
    std::vector<Log> page;
    pages.next(page);
    ASSERT_FALSE(pages.has_more());
    // statements_ records every SQL statement issued, so an unchanged count shows no query ran.
    const std::size_t issued = statements_.size();

    std::vector<Log> untouched(2);
    untouched[0].mensagem = "mantido";
    // Past the end, next returns at once and leaves the caller's vector as it was.
    pages.next(untouched);
    EXPECT_EQ(statements_.size(), issued);
    ASSERT_EQ(untouched.size(), 2u);
    EXPECT_EQ(untouched[0].mensagem.value(), "mantido");
}
