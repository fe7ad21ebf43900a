// Frame code modes: the frame rates of video time, with the drop-frame
// convention of the 29.97 and 59.94 rates, and the stateless helpers that
// convert between modes, rates and their display strings.
#ifndef VELORIN_TIMEUNIT_TUFCM_H
#define VELORIN_TIMEUNIT_TUFCM_H

namespace Velorin {

// The values are part of saved data: keep them. Any other int is a legal
// value with rate 0 and empty names.
enum FrameCodeModes : int {
    FCM_NOT_DEFINED = 0,  // stands for the process-wide default mode
    FCM_24 = 24,
    FCM_25 = 25,
    FCM_2997_NDF = 30,    // 29.97 fps non-drop, not 30 fps
    FCM_50 = 50,
    FCM_5994_NDF = 60,    // 59.94 fps non-drop, not 60 fps
    FCM_2997_DF = -1,
    FCM_5994_DF = -2,
    FCM_23976 = -3,
    FCM_30 = -4,
    FCM_60 = -5
};

struct FcmUtil {
    // Tolerances of the rate comparisons: the tight one is held in single
    // precision on purpose (callers compare against it in double).
    static const float TIGHT_TOLERANCE;
    static const double LOOSE_TOLERANCE;

    FcmUtil() {}
    FcmUtil(const FcmUtil&) {}
    FcmUtil& operator=(const FcmUtil&) { return *this; }
    FcmUtil& operator=(FcmUtil&&) { return *this; }

    // Mode 0 is replaced by the default mode (TimeUnit::getDefaultFcm).
    static int getIntFPS(FrameCodeModes mode);
    static double getDoubleFPS(FrameCodeModes mode);
    // Mode 0 is not replaced (0/1). reduce divides out a denominator of
    // 1000. Returns whether the numerator is non-zero.
    static bool getRational(FrameCodeModes mode, unsigned& numerator, unsigned& denominator,
                            bool reduce);
    static int getFramesOneHour(FrameCodeModes mode);

    static bool isDrop(FrameCodeModes mode);
    static bool isDroppable(FrameCodeModes mode);
    static bool isDroppableAndNonDrop(FrameCodeModes mode);
    static bool is2997FPS(FrameCodeModes mode);
    static bool is5994FPS(FrameCodeModes mode);
    static FrameCodeModes toDrop(FrameCodeModes mode);
    static FrameCodeModes toNonDrop(FrameCodeModes mode);
    static bool isInteger(FrameCodeModes mode);
    static bool areCompatible(FrameCodeModes a, FrameCodeModes b);
    static bool isDefined(FrameCodeModes mode);

    // "???" for mode 0, "" for values outside the table.
    static const char* getFCMString(FrameCodeModes mode);
    static const char* getFPSOrNDFString(FrameCodeModes mode);
    static const char* getFPSString(FrameCodeModes mode);
    static const char* getDFAndNDFString(FrameCodeModes mode);
    // The mode whose getFCMString name equals text; 0 when none does.
    static FrameCodeModes getFCMFromString(const char* text, bool caseSensitive);

    static FrameCodeModes FPStoFCM(int rate, bool drop);
    static FrameCodeModes FPStoFCM(unsigned numerator, unsigned denominator, bool drop);
    static FrameCodeModes FPStoFCM(double rate, bool drop);
    // Always a mode: the nearest one at or below the rate.
    static FrameCodeModes FPStoApproximateFCM(double rate, bool drop);
};

} // namespace Velorin

#endif
