#pragma once

#include "address/MbusTypes.h"

// Gateway lists arrive in pages; within a page the gateway numbers its entries downwards.
// The slot of entry i of n entries read with pages of pageSize entries: the first entry of a
// page gets the page's highest slot, its last gets 8 + pageSize * page.
constexpr int kRadioScanListPageSize = 20;
constexpr int kWhitelistPageSize = 18;
constexpr int kMaxWhitelistEntries = 63;
constexpr MbusSlot kFirstSlot = 8;

inline MbusSlot pagedSlot(int i, int n, int pageSize)
{
    const int pages = (n + pageSize - 1) / pageSize;
    const int page = i / pageSize;
    const int onPage = page == pages - 1 ? n - pageSize * (pages - 1) : pageSize;
    return static_cast<MbusSlot>(7 + pageSize * page + (onPage - (i - pageSize * page)));
}
