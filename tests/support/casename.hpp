// Names each case of a table by its `name` member, so a failure says which row it was.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct casename {
    template <class row> std::string operator()(const testing::TestParamInfo<row> &each) const {
        return each.param.name;
    }
};

} // namespace testsupport
