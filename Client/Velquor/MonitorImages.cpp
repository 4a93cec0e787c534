// The monitor's task item pictures; see MonitorImages.h. Drawn four times larger
// into a memory bitmap and shrunk with halftone stretching, which smooths the
// circle's edge that plain GDI would leave jagged.
#include "MonitorImages.h"

#include "WinHandles.h"

namespace vq {
namespace {

constexpr int kOversample = 4;

COLORREF CircleColour(TMonitorImage aImage) {
  switch (aImage) {
    case TMonitorImage::miCircledPlay:
      return RGB(16, 137, 62);
    case TMonitorImage::miHelp:
      return RGB(118, 118, 118);
    case TMonitorImage::miNoEntry:
    case TMonitorImage::miPrivate:
      return RGB(209, 52, 56);
  }
  return RGB(0, 0, 0);
}

// Draws the white symbol of aImage into the square of side aS at the origin.
void DrawSymbol(HDC aDC, TMonitorImage aImage, int aS) {
  switch (aImage) {
    case TMonitorImage::miCircledPlay: {
      const POINT triangle[] = {{aS * 38 / 100, aS * 27 / 100},
                                {aS * 38 / 100, aS * 73 / 100},
                                {aS * 76 / 100, aS * 50 / 100}};
      ::Polygon(aDC, triangle, 3);
      break;
    }
    case TMonitorImage::miHelp: {
      LOGFONTW font{};
      font.lfHeight = -aS * 70 / 100;
      font.lfWeight = FW_BOLD;
      lstrcpyW(font.lfFaceName, L"Segoe UI");
      const TFontHandle handle(::CreateFontIndirectW(&font));
      const TSelectObject selected(aDC, handle.Get());
      ::SetBkMode(aDC, TRANSPARENT);
      ::SetTextColor(aDC, RGB(255, 255, 255));
      RECT rect{0, 0, aS, aS};
      ::DrawTextW(aDC, L"?", 1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case TMonitorImage::miNoEntry:
      ::Rectangle(aDC, aS * 22 / 100, aS * 42 / 100, aS * 78 / 100, aS * 58 / 100);
      break;
    case TMonitorImage::miPrivate: {
      // A raised hand: four fingers, a thumb and the palm.
      const int w = aS * 9 / 100;
      for (int finger = 0; finger < 4; ++finger) {
        const int x = aS * 30 / 100 + finger * (w + aS * 2 / 100);
        const int top = aS * (finger == 0 || finger == 3 ? 26 : 20) / 100;
        ::RoundRect(aDC, x, top, x + w, aS * 55 / 100, w, w);
      }
      const POINT thumb[] = {{aS * 28 / 100, aS * 62 / 100},
                             {aS * 20 / 100, aS * 46 / 100},
                             {aS * 25 / 100, aS * 43 / 100},
                             {aS * 34 / 100, aS * 55 / 100}};
      ::Polygon(aDC, thumb, 4);
      ::RoundRect(aDC, aS * 28 / 100, aS * 45 / 100, aS * 70 / 100, aS * 80 / 100, aS / 6, aS / 6);
      break;
    }
  }
}

}  // namespace

void DrawMonitorImage(HDC aDC, TMonitorImage aImage, int aX, int aY, int aSize) noexcept {
  const int big = aSize * kOversample;
  const TDcHandle memory(::CreateCompatibleDC(aDC));
  const TBitmapHandle bitmap(::CreateCompatibleBitmap(aDC, big, big));
  const TSelectObject selectedBitmap(memory.Get(), bitmap.Get());

  // The background is copied up first, so the smoothed edge blends into it.
  ::SetStretchBltMode(memory.Get(), COLORONCOLOR);
  ::StretchBlt(memory.Get(), 0, 0, big, big, aDC, aX, aY, aSize, aSize, SRCCOPY);
  {
    const TBrushHandle circle(::CreateSolidBrush(CircleColour(aImage)));
    const TSelectObject selectedBrush(memory.Get(), circle.Get());
    const TSelectObject selectedPen(memory.Get(), ::GetStockObject(NULL_PEN));
    ::Ellipse(memory.Get(), 0, 0, big + 1, big + 1);
    const TSelectObject white(memory.Get(), ::GetStockObject(WHITE_BRUSH));
    DrawSymbol(memory.Get(), aImage, big);
  }
  ::SetStretchBltMode(aDC, HALFTONE);
  ::SetBrushOrgEx(aDC, 0, 0, nullptr);
  ::StretchBlt(aDC, aX, aY, aSize, aSize, memory.Get(), 0, 0, big, big, SRCCOPY);
}

}  // namespace vq
