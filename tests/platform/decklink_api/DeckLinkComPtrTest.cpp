/*
 * Tests com_ptr's reference counting and queryInterface against CountedDevice, a fake whose count
 * is a plain public field. adopt takes over an existing reference, while constructing from a raw
 * pointer or copying adds one. A move transfers the reference, and reset, put and destruction each
 * release one. Failed casts must return an empty pointer without leaving a reference behind.
 */
#include "platform/decklink_api/DeckLinkComPtr.h"

#include <gtest/gtest.h>

namespace {

// A device whose references are counted in the open, answering only IUnknown and IDeckLink.
class CountedDevice final : public IDeckLink {
public:
    // Starts at 1, standing for the reference a freshly created object would hand to its caller.
    int refs = 1;
    bool deleted = false;
    HRESULT answer = S_OK; // what a query for IDeckLink says

    // Succeeds only for the IDeckLink IID while answer is S_OK, adding the reference that the
    // caller then owns. In every other case it nulls the out pointer, returning answer for
    // IDeckLink and E_NOINTERFACE for anything else.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IDeckLink::kIID && answer == S_OK) {
            *object = static_cast<IDeckLink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return iid == IDeckLink::kIID ? answer : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override
    {
        // The device lives on the stack, so reaching zero only marks it rather than deleting it.
        if (--refs == 0)
            deleted = true; // kept alive for the test to look at
        return ULONG(refs);
    }
    HRESULT GetDisplayName(std::string*) override { return E_NOTIMPL; }
};

TEST(DeckLinkComPtrTest, HoldsExactlyOneReferencePerHolder)
{
    CountedDevice device;
    {
        // adopt takes over the initial reference without AddRef, so the count stays at 1.
        com_ptr<IDeckLink> adopted = com_ptr<IDeckLink>::adopt(&device);
        EXPECT_EQ(device.refs, 1);
        com_ptr<IDeckLink> copied(&device);
        EXPECT_EQ(device.refs, 2);
        com_ptr<IDeckLink> assigned;
        assigned = copied;
        EXPECT_EQ(device.refs, 3);
        assigned = assigned; // self-assignment keeps the count
        EXPECT_EQ(device.refs, 3);
        // Moving hands over the reference: the count is unchanged and the source becomes empty.
        com_ptr<IDeckLink> moved(std::move(copied));
        EXPECT_EQ(device.refs, 3);
        EXPECT_FALSE(copied);
        moved.reset();
        EXPECT_EQ(device.refs, 2);
        // put releases the held reference before handing out the slot, which leaves the count at 1
        // and the slot null.
        IDeckLink** slot = assigned.put(); // an out parameter replaces what was held
        EXPECT_EQ(device.refs, 1);
        EXPECT_EQ(*slot, nullptr);
    }
    // assigned was emptied by put, so only adopted still held a reference, and releasing it at the
    // end of the scope brings the count to 0.
    EXPECT_EQ(device.refs, 0);
    EXPECT_TRUE(device.deleted);
}

TEST(DeckLinkComPtrTest, FailedCastsYieldNullAndLeakNothing)
{
    struct Case {
        const char* label;
        HRESULT answer;
        DeckLinkIID iid;
    };
    // The first case asks for an interface the fake never answers. The second asks for IDeckLink,
    // but the fake's query fails with E_FAIL.
    const Case cases[] = {
        {"no such interface", S_OK, IDeckLinkOutput::kIID},
        {"failing query", E_FAIL, IDeckLink::kIID},
    };
    for (const Case& c : cases) {
        CountedDevice device;
        device.answer = c.answer;
        EXPECT_FALSE(queryInterface<IDeckLink>(&device, c.iid)) << c.label;
        // A failed cast must not keep a reference, so the count stays at the initial 1.
        EXPECT_EQ(device.refs, 1) << c.label;
    }
    EXPECT_FALSE(queryInterface<IDeckLink>(nullptr));

    CountedDevice device;
    {
        // With the default IID the cast succeeds and holds its own reference (2). That reference
        // is released at the end of the scope, bringing the count back to 1.
        com_ptr<IDeckLink> cast = queryInterface<IDeckLink>(&device);
        EXPECT_EQ(cast.get(), &device);
        EXPECT_EQ(device.refs, 2);
    }
    EXPECT_EQ(device.refs, 1);
}

} // namespace
