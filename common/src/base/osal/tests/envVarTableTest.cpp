// Linked with every unit of the library, so that every variable that any unit
// registers at load is in the registry: each must agree with the table of
// variables.
#include <gtest/gtest.h>

#include "envVar.h"
#include "envVarTable.h"

using namespace Velorin;

TEST(EnvVarTable, EveryRegisteredVariableAgreesWithTheTable) {
    EnvVarRegistryImp& registry = EnvVarRegistryImp::getInstance();
    ASSERT_GT(registry.getNumElements(), 0);
    for (int i = 0; i < registry.getNumElements(); ++i) {
        const BaseRegEnvVar* var = registry.getEnvVar(i);
        SCOPED_TRACE(std::string(var->getName()) + " registered by " + var->getFileName());
        const EnvVarTableEntry* row = EnvVarTable::find(var->getName(), true);
        ASSERT_NE(nullptr, row) << "missing from the table of variables";
        EXPECT_EQ(row->type, var->getType());
        char text[BaseEnvVar::MAX_STR_VALUE_LENGTH];
        var->getDefaultValueAsStr(text, sizeof text);
        EXPECT_STREQ(row->defaultText, text);
        EXPECT_FALSE(var->isReadOnly());
    }
}
