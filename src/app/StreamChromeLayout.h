#pragma once

#include <QSize>

// Sizes shared by the stream window and its chrome views, in points.
namespace StreamChromeLayout {

inline constexpr int kNavBarHeight = 40;
inline constexpr QSize kVolumeViewSize{200, 50};
// x of the back button's image, and its right-hand padding.
inline constexpr int kBackButtonImageInset = 20;
inline constexpr int kBackButtonImageTitleGap = 5;

} // namespace StreamChromeLayout
