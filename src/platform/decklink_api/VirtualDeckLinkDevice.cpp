/*
 * Builds one virtual device around an output engine and a fault set, both shared. QueryInterface
 * returns the device itself for IDeckLink. For the profile-attributes and output interfaces it
 * creates a fresh object on each query, using current or previous interface IDs as the spec says,
 * and answers no-interface when the spec disables one. The attributes object reads only values
 * fixed when it was created. The shared faults let a test make reads fail at any moment, including
 * on objects handed out earlier.
 */
#include "platform/decklink_api/VirtualDeckLinkDevice.h"

#include "platform/decklink_api/VirtualDeckLinkOutput.h"

namespace {

class VirtualDeckLinkProfileAttributes final : public VirtualDeckLinkRefCounted<IDeckLinkProfileAttributes> {
public:
    VirtualDeckLinkProfileAttributes(const VirtualDeckLinkDeviceSpec& spec, DeckLinkIID answeredIID,
        std::shared_ptr<const VirtualDeckLinkFaults> faults)
        : ioSupport_((spec.capture ? kDeckLinkVideoIOCapture : 0) | (spec.playback ? kDeckLinkVideoIOPlayback : 0))
        , duplex_(spec.duplex)
        , answeredIID_(answeredIID)
        , faults_(std::move(faults))
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Answers only to the ID it was created for, so an object obtained through the previous ID
        // does not answer to the current one.
        if (iid == IUnknown::kIID || iid == answeredIID_)
            return answer(static_cast<IDeckLinkProfileAttributes*>(this), object);
        return noInterface(object);
    }

    HRESULT GetInt(DeckLinkFourCC id, int64_t* value) override
    {
        if (!value)
            return E_POINTER;
        // The fault is checked before the id, so under AttributeRead even an unknown id gives
        // E_FAIL instead of E_INVALIDARG.
        if (faults_->has(VirtualDeckLinkFault::AttributeRead))
            return E_FAIL;
        if (id == kDeckLinkAttributeVideoIOSupport)
            *value = ioSupport_;
        else if (id == kDeckLinkAttributeDuplex)
            *value = duplex_;
        else
            return E_INVALIDARG;
        return S_OK;
    }

private:
    ~VirtualDeckLinkProfileAttributes() override = default;

    const int64_t ioSupport_;
    const int64_t duplex_;
    const DeckLinkIID answeredIID_;
    const std::shared_ptr<const VirtualDeckLinkFaults> faults_;
};

} // namespace

VirtualDeckLinkDevice::VirtualDeckLinkDevice(VirtualDeckLinkDeviceSpec spec, const std::shared_ptr<VirtualDeckLinkWorker>& worker)
    : faults_(std::make_shared<VirtualDeckLinkFaults>())
    , output_(VirtualDeckLinkOutputEngine::create(std::move(spec), faults_, worker))
{
}

HRESULT VirtualDeckLinkDevice::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The spec was moved into the output engine in the constructor, so the device reads it back
    // from there.
    const VirtualDeckLinkDeviceSpec& s = spec();
    if (iid == IUnknown::kIID || iid == IDeckLink::kIID)
        return answer(static_cast<IDeckLink*>(this), object);
    const DeckLinkIID attributesIID = s.previousInterfaces ? IDeckLinkProfileAttributes::kPreviousIID
                                                           : IDeckLinkProfileAttributes::kIID;
    if (iid == attributesIID && s.hasProfileAttributes) {
        *object = static_cast<IDeckLinkProfileAttributes*>(new VirtualDeckLinkProfileAttributes(s, attributesIID, faults_));
        return S_OK;
    }
    const DeckLinkIID outputIID = s.previousInterfaces ? IDeckLinkOutput::kPreviousIID : IDeckLinkOutput::kIID;
    if (iid == outputIID && s.hasOutput) {
        *object = static_cast<IDeckLinkOutput*>(new VirtualDeckLinkOutput(output_, outputIID));
        return S_OK;
    }
    return noInterface(object);
}

HRESULT VirtualDeckLinkDevice::GetDisplayName(std::string* name)
{
    if (!name)
        return E_POINTER;
    // An empty name and the DisplayName fault both give E_FAIL and leave *name untouched.
    if (spec().displayName.empty() || faults_->has(VirtualDeckLinkFault::DisplayName))
        return E_FAIL;
    *name = spec().displayName;
    return S_OK;
}

void VirtualDeckLinkDevice::unplug()
{
    // isPlugged() turns false first, then the output engine is told. The device object itself
    // lives on while references to it remain.
    plugged_ = false;
    output_->unplug();
}
