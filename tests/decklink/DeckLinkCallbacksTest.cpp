/*
 * Tests the COM-style callback objects. Both discovery and output callbacks answer QueryInterface
 * only for IUnknown and their own interface, adding one reference per success. The discovery
 * callback passes each arrived or removed device to its arrived and removed callables. The output
 * callback calls its function once per completed frame, whatever the result. Empty callables are
 * accepted.
 */
#include "decklink/DiscoveryCallback.h"
#include "decklink/OutputCallback.h"

#include <gtest/gtest.h>

namespace {

struct QueryCase {
    const char* label;
    DeckLinkIID iid;
    HRESULT result;
};

// Both callbacks answer for IUnknown and their own interface only, the same way.
template <class Callback>
void expectQueryAnswers(Callback* callback, const DeckLinkIID& ownIID)
{
    const QueryCase cases[] = {
        {"IUnknown", IUnknown::kIID, S_OK},
        {"own interface", ownIID, S_OK},
        {"another interface", IDeckLinkOutput::kIID, static_cast<HRESULT>(0x80000004u)},
    };
    for (const QueryCase& c : cases) {
        // The out pointer starts non-null, so a failed query must visibly clear it.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(callback->QueryInterface(c.iid, &object), c.result) << c.label;
        if (c.result == S_OK) {
            EXPECT_EQ(object, static_cast<IUnknown*>(callback)) << c.label;
            // com_ptr holds one reference, so Release returning 1 shows the query added exactly
            // one.
            EXPECT_EQ(callback->Release(), 1u) << c.label << ": the answer added one reference";
        } else {
            EXPECT_EQ(object, nullptr) << c.label;
        }
    }
    // A null out pointer gives a failure code different from an unknown interface.
    EXPECT_EQ(callback->QueryInterface(IUnknown::kIID, nullptr), static_cast<HRESULT>(0x80000005u));
}

TEST(DiscoveryCallbackTest, AnswersQueriesAndHandsDevicesToItsCallables)
{
    com_ptr<DiscoveryCallback> callback = makeDiscoveryCallback();
    expectQueryAnswers(callback.get(), IDeckLinkDeviceNotificationCallback::kIID);

    // Empty callables: the notices are accepted and nothing happens.
    EXPECT_EQ(callback->DeckLinkDeviceArrived(nullptr), S_OK);
    EXPECT_EQ(callback->DeckLinkDeviceRemoved(nullptr), S_OK);

    std::vector<std::pair<bool, IDeckLink*>> seen;
    callback->arrived = [&](const com_ptr<IDeckLink>& device) { seen.emplace_back(true, device.get()); };
    callback->removed = [&](const com_ptr<IDeckLink>& device) { seen.emplace_back(false, device.get()); };
    EXPECT_EQ(callback->DeckLinkDeviceArrived(nullptr), S_OK);
    EXPECT_EQ(callback->DeckLinkDeviceRemoved(nullptr), S_OK);
    // Calls are forwarded in order and a null device reaches the callable as a null com_ptr.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, IDeckLink*>>{{true, nullptr}, {false, nullptr}}));
}

TEST(OutputCallbackTest, ReportsEveryCompletionWhateverItsResult)
{
    int completed = 0;
    com_ptr<OutputCallback> callback = makeOutputCallback([&] { ++completed; });
    expectQueryAnswers(callback.get(), IDeckLinkVideoOutputCallback::kIID);
    for (DeckLinkOutputFrameCompletionResult result : {kDeckLinkOutputFrameCompleted, kDeckLinkOutputFrameDisplayedLate,
             kDeckLinkOutputFrameDropped, kDeckLinkOutputFrameFlushed})
        EXPECT_EQ(callback->ScheduledFrameCompleted(nullptr, result), S_OK);
    EXPECT_EQ(completed, 4);
    EXPECT_EQ(callback->ScheduledPlaybackHasStopped(), S_OK);
    // Stopping playback is not counted as a completion.
    EXPECT_EQ(completed, 4);

    com_ptr<OutputCallback> silent = makeOutputCallback({});
    EXPECT_EQ(silent->ScheduledFrameCompleted(nullptr, kDeckLinkOutputFrameCompleted), S_OK);
}

} // namespace
