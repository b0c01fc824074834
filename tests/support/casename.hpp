// Names each case of a table by its `name` member, so a failure says which row it was; a case
// that combines rows of several tables, by their names one after the other.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace testsupport {

struct casename {
    template <class row> std::string operator()(const testing::TestParamInfo<row> &each) const {
        return each.param.name;
    }

    template <class... rows>
    std::string operator()(const testing::TestParamInfo<std::tuple<rows...>> &each) const {
        return std::apply([](const rows &...row) { return (std::string(row.name) + ...); },
                          each.param);
    }
};

} // namespace testsupport
