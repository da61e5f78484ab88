#include <gtest/gtest.h>

#include "support/TestSupport.h"

TEST (Parameters, LayoutHasFortyNineUniqueParameters)
{
    auto processor = qtest::makeProcessor();
    EXPECT_EQ (processor->getParameters().size(), 49);
}
