/*
 * Tests VolumeView against a fake delegate that holds volume and mute and records each setVolume
 * and setMuted call in order. The cases cover which speaker symbol each volume picks, how the
 * slider reflects mute, the order of calls when the slider moves while muted, the mute button
 * lying under the speaker icon, and the layout change while output is active.
 */
#include "app/ImageView.h"
#include "app/VolumeView.h"

#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Records the calls the view makes, in order.
class FakeVolumeOwner : public QObject, public VolumeViewDelegate {
public:
    double volume() const override { return volume_; }
    bool muted() const override { return muted_; }
    void setVolume(double volume) override
    {
        volume_ = volume;
        calls << QStringLiteral("volume %1").arg(volume);
    }
    void setMuted(bool muted) override
    {
        muted_ = muted;
        calls << (muted ? QStringLiteral("mute") : QStringLiteral("unmute"));
    }

    // Full volume, unmuted by default; tests set these fields before building a view, which reads
    // them through the delegate.
    double volume_ = 1.0;
    bool muted_ = false;
    QStringList calls;
};

struct IconCase {
    double volume;
    bool muted;
    const char* symbol;
};

TEST(VolumeViewTest, IconFollowsVolumeAndMute)
{
    // Traced from the cases: below 0.001 gives the slashed speaker, up to 0.25 the plain speaker,
    // up to 0.5 one wave, up to 0.75 two, above that three, and muted gives the slash whatever the
    // volume.
    const IconCase cases[] = {
        {0.0, false, "speaker.slash.fill"},      {0.0009, false, "speaker.slash.fill"},
        {0.001, false, "speaker.fill"},          {0.25, false, "speaker.fill"},
        {0.251, false, "speaker.wave.1.fill"},   {0.5, false, "speaker.wave.1.fill"},
        {0.501, false, "speaker.wave.2.fill"},   {0.75, false, "speaker.wave.2.fill"},
        {0.751, false, "speaker.wave.3.fill"},   {1.0, false, "speaker.wave.3.fill"},
        {1.0, true, "speaker.slash.fill"},
    };
    for (const IconCase& c : cases) {
        FakeVolumeOwner owner;
        owner.volume_ = c.volume;
        owner.muted_ = c.muted;
        VolumeView view(&owner);
        view.resize(200, 50);
        EXPECT_EQ(view.iconSymbolName(), QString::fromLatin1(c.symbol)) << c.volume << " muted " << c.muted;
        EXPECT_FALSE(view.iconImageView()->imageSize().isEmpty());
    }
}

TEST(VolumeViewTest, SliderShowsZeroWhileMuted)
{
    FakeVolumeOwner owner;
    owner.volume_ = 0.6;
    VolumeView view(&owner);
    EXPECT_DOUBLE_EQ(view.sliderValue(), 0.6);
    owner.muted_ = true;
    // Muted, the slider shows 0 while the stored volume stays 0.6; updateSlider() only refreshes
    // and calls no setter.
    view.updateSlider();
    EXPECT_DOUBLE_EQ(view.sliderValue(), 0.0);
    EXPECT_TRUE(owner.calls.isEmpty()) << "refreshing the slider is no change of the volume";
}

TEST(VolumeViewTest, MovingTheSliderWhileMutedUnmutesFirst)
{
    FakeVolumeOwner owner;
    owner.volume_ = 0.8;
    owner.muted_ = true;
    VolumeView view(&owner);
    // kSliderSteps * 3 / 10 reads as volume 0.3; because that is audible, unmute is called before
    // the new volume is set.
    view.sliderView()->setValue(VolumeView::kSliderSteps * 3 / 10);
    EXPECT_EQ(owner.calls, QStringList({QStringLiteral("unmute"), QStringLiteral("volume 0.3")}));
    EXPECT_EQ(view.iconSymbolName(), QStringLiteral("speaker.wave.1.fill"));
}

TEST(VolumeViewTest, MovingTheSliderToAlmostNothingKeepsTheMute)
{
    FakeVolumeOwner owner;
    owner.muted_ = true;
    VolumeView view(&owner);
    // Five steps give 0.0005, below the 0.001 of the first audible symbol, so only the volume
    // changes and the mute stays.
    view.sliderView()->setValue(5); // 0.0005
    EXPECT_EQ(owner.calls, QStringList({QStringLiteral("volume 0.0005")}));
    EXPECT_TRUE(owner.muted_);
    EXPECT_EQ(view.iconSymbolName(), QStringLiteral("speaker.slash.fill"));
}

TEST(VolumeViewTest, ClickOnTheSpeakerReachesTheMuteButtonBeneath)
{
    FakeVolumeOwner owner;
    owner.volume_ = 0.4;
    VolumeView view(&owner);
    view.resize(200, 50);
    view.show();
    const QPoint iconCentre = view.iconImageView()->geometry().center();
    // childAt at the icon's centre returns the mute button, so clicks there toggle mute; the
    // slider drops to 0 while muted and comes back to 0.4 after.
    QWidget* target = view.childAt(iconCentre);
    ASSERT_EQ(target, view.toggleMutedButtonView());
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, iconCentre));
    EXPECT_TRUE(owner.muted_);
    EXPECT_EQ(view.iconSymbolName(), QStringLiteral("speaker.slash.fill"));
    EXPECT_DOUBLE_EQ(view.sliderValue(), 0.0);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, iconCentre));
    EXPECT_FALSE(owner.muted_);
    EXPECT_DOUBLE_EQ(view.sliderValue(), 0.4);
    EXPECT_EQ(owner.calls, QStringList({QStringLiteral("mute"), QStringLiteral("unmute")}));
}

TEST(VolumeViewTest, LayoutMakesRoomForTheComputerIconWhileOutputRuns)
{
    FakeVolumeOwner owner;
    VolumeView view(&owner);
    view.resize(200, 50);
    view.show();
    const QRect slider = view.sliderView()->geometry();
    // In a 200 by 50 view the slider starts at x 40 and takes the remaining 150 pixels, while the
    // computer icon stays hidden.
    EXPECT_EQ(slider, QRect(40, 0, 150, 50));
    EXPECT_TRUE(view.computerIconView()->isHidden());
    const int soloIconX = view.iconImageView()->x();

    // Sets the output flag directly and lays out again: the computer icon appears one pixel left
    // of the speaker, and the pair is centred between kIconOffsetX and kSliderOriginX. For
    // example, an offset of 5, an origin of 40 and a 25-pixel pair put the computer icon at 5 +
    // (40 − 5 − 25) / 2 = 10.
    view._deckLinkOutputActive = true;
    view.layout();
    EXPECT_FALSE(view.computerIconView()->isHidden());
    const QRect computer = view.computerIconView()->geometry();
    const QRect speaker = view.iconImageView()->geometry();
    EXPECT_EQ(speaker.x(), computer.x() + computer.width() + 1);
    const int pair = speaker.width() + computer.width() + 1;
    EXPECT_EQ(computer.x(), static_cast<int>(std::lround(VolumeView::kIconOffsetX + (VolumeView::kSliderOriginX - VolumeView::kIconOffsetX - pair) / 2.0)));
    EXPECT_NE(speaker.x(), soloIconX);
    // The mute button stays centred on the speaker.
    EXPECT_LE(std::abs(view.toggleMutedButtonView()->geometry().center().x() - speaker.center().x()), 1);
}

} // namespace
