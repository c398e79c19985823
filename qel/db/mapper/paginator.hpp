#pragma once
#include <string>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/conditions.hpp"

namespace QEL { namespace DB {

// Walks the rows of T's table one page at a time. The end is only noticed on
// a short page: when the row count is a multiple of the page size, the page
// after the last full one comes back empty.
//
//     Paginator<Log> pages(mapper, "", "created_at DESC", 20);
//     while (pages.has_more()) { std::vector<Log> page; pages.next(page); ... }
template <typename T>
class Paginator {
public:
    // `where` is a literal WHERE text without parameters (may be empty);
    // `order` the ORDER BY expression, which must not be empty so that
    // pages do not overlap.
    Paginator(BasicORMapper& mapper, std::string where, std::string order, int page_size)
        : mapper_(mapper), where_(std::move(where)), order_(std::move(order)), page_size_(page_size) {}

    // Loads the next page into `page` (pass an empty vector). Once no more
    // pages may follow it returns at once and leaves `page` alone.
    void next(std::vector<T>& page) {
        if (!more_) return;
        const std::size_t before = page.size();
        mapper_.load(page, Conditions(where_), OrderBy(order_), Limit(page_size_, offset_));
        offset_ += page_size_;
        if (static_cast<long>(page.size()) - static_cast<long>(before) < page_size_) more_ = false;
    }

    // False once a short page was returned.
    bool has_more() const { return more_; }

private:
    BasicORMapper& mapper_;
    bool more_ = true;
    int offset_ = 0;
    std::string where_;
    std::string order_;
    int page_size_;
};

}} // namespace QEL::DB
