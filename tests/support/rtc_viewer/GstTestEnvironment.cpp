// Keeps GStreamer's plugin registry in the build folder: the test main points the cache folder into
// a fresh temporary directory, which would make every test process scan all plugins again.
#include <QByteArray>

#include <gtest/gtest.h>

namespace {

class GstRegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("GST_REGISTRY"))
            qputenv("GST_REGISTRY", QByteArrayLiteral(TAVRIX_TEST_GST_REGISTRY));
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstRegistryEnvironment);

} // namespace
