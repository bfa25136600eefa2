// The words of the report's plot in the station's five languages (language
// numbers as the station's: 0 Japanese, 1 English, 2 Traditional Chinese,
// 3 Simplified Chinese, 4 Korean), with the font that has their glyphs (a
// Noto CJK face in each: a JMA record's Japanese site name appears in every
// language).
#pragma once

#include <array>

namespace trv::reports {

struct PlotLabels {
  const char* font;
  const char* intensityTitle;   // the computed JMA intensity, named as such
  const char* acceleration;     // axis title
  const char* timeFrom;         // "Time (s) from" + the start time
  const char* trigger;
  const char* gap;
  const char* peak;
  const char* filtered;         // the JMA-filtered vector sum
  const char* levelA;           // the level a
  const char* exceedance;       // samples at or above a
  const char* intensity;        // axis title
  const char* window;           // the moving-window intensity
  const char* realtime;         // the station's real-time intensity
  const char* strongPart;       // the zoom
  const char* spectra;          // the spectra panel
  const char* period;           // axis title
  const char* psa;              // axis title
  const char* site;
  const char* event;
  const char* depth;
  const char* vector;
  const char* jmaScale;
  const char* mmiScale;
  const char* highest;
  const char* largestWindow;    // "largest in the 60-s window"
};

inline constexpr std::array<PlotLabels, 5> kPlotLabels{{
    {"Noto Sans CJK JP", "計測震度(この記録から気象庁の方法で計算)", "加速度 (gal)", "時間 (s)、起点", "トリガー",
     "欠測", "最大", "気象庁フィルタ後の3成分合成 (gal)", "基準値 a", "a以上 (計0.3秒)", "震度",
     "60秒移動区間の計測震度", "リアルタイム震度", "主要動 (アリアス強度の5〜95%)", "応答スペクトル (減衰5%)",
     "周期 (s)", "擬似加速度応答 (gal)", "観測点", "地震", "深さ", "3成分合成", "気象庁震度階級",
     "改正メルカリ震度階級", "最大", "最大の60秒区間"},
    {"Noto Sans CJK JP", "JMA instrumental intensity, computed by the JMA method from this record", "Acceleration (gal)",
     "Time (s) from", "trigger", "gap", "peak", "JMA-filtered vector sum (gal)", "level a", "at or above a (0.3 s)",
     "Intensity", "JMA intensity, moving 60-s window", "real-time intensity", "Strong part (5-95 % of Arias intensity)",
     "Response spectra, 5 % damping", "Period (s)", "Pseudo-spectral acceleration (gal)", "Site", "Event", "depth",
     "vector", "JMA scale", "Modified Mercalli scale", "highest", "strongest 60-s window"},
    {"Noto Sans CJK TC", "計測震度（由本紀錄依氣象廳方法計算）", "加速度 (gal)", "時間 (s)，起點", "觸發", "資料缺漏",
     "最大值", "氣象廳濾波後的三分量合成 (gal)", "門檻值 a", "≥ a（共0.3秒）", "震度", "60秒移動視窗震度",
     "即時震度", "強震段（Arias強度5–95%）", "反應譜（阻尼5%）", "週期 (s)", "擬似加速度反應 (gal)", "測站",
     "地震", "深度", "三分量合成", "氣象廳震度階級", "修訂麥加利震度", "最大", "最大的60秒視窗"},
    {"Noto Sans CJK SC", "计测震度（由本记录按气象厅方法计算）", "加速度 (gal)", "时间 (s)，起点", "触发", "数据缺失",
     "最大值", "气象厅滤波后的三分量合成 (gal)", "阈值 a", "≥ a（共0.3秒）", "震度", "60秒滑动窗口震度",
     "实时震度", "强震段（Arias强度5–95%）", "反应谱（阻尼5%）", "周期 (s)", "拟加速度反应 (gal)", "台站", "地震",
     "深度", "三分量合成", "气象厅震度等级", "修订麦加利烈度", "最大", "最大的60秒窗口"},
    {"Noto Sans CJK KR", "계측진도 (이 기록에서 기상청 방법으로 계산)", "가속도 (gal)", "시간 (s), 기점", "트리거", "결측",
     "최대", "기상청 필터 후 3성분 합성 (gal)", "기준값 a", "a 이상 (합계 0.3초)", "진도", "60초 이동 구간 진도",
     "실시간 진도", "강진동 구간 (Arias 강도 5–95%)", "응답 스펙트럼 (감쇠 5%)", "주기 (s)", "의사가속도 응답 (gal)",
     "관측소", "지진", "깊이", "3성분 합성", "기상청 진도 계급", "수정 메르칼리 진도", "최대", "최대 60초 구간"},
}};

inline const PlotLabels& plotLabels(int language) {
  return kPlotLabels[language >= 0 && language < 5 ? static_cast<std::size_t>(language) : 1];
}

}  // namespace trv::reports
