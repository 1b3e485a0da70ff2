#pragma once

#include "app/BoxView.h"
#include "app/WeakDelegate.h"

class ImageView;
class QPushButton;
class QSlider;

class VolumeViewDelegate {
public:
    virtual ~VolumeViewDelegate() = default;
    virtual double volume() const = 0; // 0 to 1
    virtual bool muted() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setMuted(bool muted) = 0;
};

// The volume control at the bottom left of the stream window: speaker icon (a click mutes or
// unmutes), slider, and a computer icon while the DeckLink output runs.
class VolumeView : public BoxView {
    Q_OBJECT
public:
    static constexpr int kSliderOriginX = 40;
    static constexpr int kSliderMarginRight = 10;
    static constexpr int kIconOffsetX = 8;
    static constexpr int kToggleMutedLength = 24;
    // Slider steps over 0 to 1.
    static constexpr int kSliderSteps = 10000;

    explicit VolumeView(VolumeViewDelegate* delegate, QWidget* parent = nullptr);

    void updateIcon();
    void updateSlider();

    // The symbol the speaker icon shows for a volume and mute state.
    static QString iconSymbolName(double volume, bool muted);
    QString iconSymbolName() const { return _iconSymbolName; }

    // Set by the window together with the tool tip.
    bool _deckLinkOutputActive = false;

    QPushButton* toggleMutedButtonView() const { return _toggleMutedButtonView; }
    ImageView* iconImageView() const { return _iconImageView; }
    ImageView* computerIconView() const { return _computerIconView; }
    QSlider* sliderView() const { return _sliderView; }
    // The slider's value as a volume.
    double sliderValue() const;

    // Lays the view out at once (also run on every resize).
    void layout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VolumeViewDelegate* delegate() const;
    void toggleMuted();
    void handleValueChanged();

    WeakDelegate<VolumeViewDelegate> _delegate;
    QPushButton* _toggleMutedButtonView = nullptr;
    ImageView* _iconImageView = nullptr;
    ImageView* _computerIconView = nullptr;
    QSlider* _sliderView = nullptr;
    QString _iconSymbolName;
};
