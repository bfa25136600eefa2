#include "reports/event_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/intensity.h"
#include "records/data_file.h"
#include "reports/events_table.h"
#include "reports/report_plot.h"

namespace trv::reports {

namespace fs = std::filesystem;

namespace {

std::string fixed(double v, int decimals) {
  char t[64];
  std::snprintf(t, sizeof t, "%.*f", decimals, v);
  return t;
}

const char* jmaLabel(int k) { return kJmaClassLabels[static_cast<std::size_t>(k)]; }
const char* mmiLabel(int k) { return kMmiClassLabels[static_cast<std::size_t>(k)]; }

}  // namespace

namespace {

std::string isoAt(const EventSummary& s, std::size_t sample) {
  const auto t = s.timeOf(sample);
  return t ? formatIsoTime(*t, s.utcOffsetMinutes) : std::string();
}

std::string orUnknown(std::string text) { return text.empty() ? std::string("unknown / 不明") : text; }

std::string scaleText(Scale scale) {
  return scale == Scale::Mmi ? "Modified Mercalli scale / 改正メルカリ震度階級" : "JMA scale / 気象庁震度階級";
}

std::string eventText(const JmaRecordHeader& h) {
  std::string t;
  if (h.origin) t += formatIsoTime(*h.origin, kJstOffsetMinutes).substr(0, 19) + "+09:00";
  if (h.magnitude) t += (t.empty() ? "" : " ") + std::string("M") + fixed(*h.magnitude, 1);
  if (h.depthKm) t += ", depth / 深さ " + fixed(*h.depthKm, 0) + " km";
  if (h.eventLatitude && h.eventLongitude) {
    t += ", " + fixed(*h.eventLatitude, 4) + "N " + fixed(*h.eventLongitude, 4) + "E";
  }
  return t;
}

constexpr std::array<const char*, 3> kComponentLabels{"X (E-W) / X軸(東西)", "Y (N-S) / Y軸(南北)",
                                                      "Z (U-D) / Z軸(上下)"};
constexpr std::array<double, 7> kListedPeriods{0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0};

}  // namespace

std::string formatGaps(const EventSummary& s) {
  if (s.gaps.empty()) return "none / なし";
  return std::to_string(s.gaps.size()) + " (" + fixed(static_cast<double>(s.gapSamples()) / kSampleRateHz, 2) +
         " s missing in total / 欠測 計 " + fixed(static_cast<double>(s.gapSamples()) / kSampleRateHz, 2) + " 秒)";
}

std::string formatSummaryText(const EventAnalysis& a) {
  const EventSummary& s = a.summary;
  const EventSeries& series = a.series;
  std::string t;
  t += "Event report / 地震観測レポート\n";
  t += "Record / 記録: " + s.name + "\n";
  if (s.jmaHeader) {
    t += "Site / 観測点: " + s.jmaHeader->siteCode + " " + s.jmaHeader->siteName + "\n";
    t += "Event / 地震: " + orUnknown(eventText(*s.jmaHeader)) + "\n";
  }
  t += "Start / 開始時刻: " + orUnknown(isoAt(s, 0)) + "\n";
  if (s.triggerSample) t += "Trigger / トリガー時刻: " + orUnknown(isoAt(s, *s.triggerSample)) + "\n";
  t += "Length / 記録長: " + fixed(s.lengthSeconds, 2) + " s\n";
  t += "Gaps / 欠測: " + formatGaps(s) + "\n";
  for (const auto& g : s.gaps) {
    t += "  " + orUnknown(isoAt(s, g.firstMissingSample)) + ": " + fixed(g.seconds(), 2) + " s (" +
         std::to_string(g.missingSamples) + " samples / サンプル)\n";
  }
  t += "\n";
  t += "Peak acceleration / 最大加速度 (gal)\n";
  for (std::size_t axis = 0; axis < 3; ++axis) {
    t += std::string("  ") + kComponentLabels[axis] + ": " + fixed(s.peakAxisGal[axis], 2) + "\n";
  }
  t += "  Vector sum / 3成分合成: " + fixed(s.peakVectorGal, 2) + " at / 時刻 " + orUnknown(isoAt(s, s.peakVectorSample)) +
       "\n";
  t += "Peak ground velocity / 最大速度 (3成分合成): " + fixed(s.peakVelocityCmS, 2) + " cm/s\n";
  t += "\n";
  t += "JMA instrumental intensity, computed by the JMA method from this record / "
       "計測震度(この記録から気象庁の方法で計算): " +
       fixed(s.jma.intensity, 1) + " (" + fixed(s.jma.computed, 3) + ")\n";
  t += "  JMA intensity class / 震度階級: " + std::string(jmaLabel(s.jma.intensityClass)) + "\n";
  t += "  0.3-second acceleration a / 0.3秒加速度 a: " + fixed(s.jma.accel03Gal, 2) + " gal\n";
  t += "  Largest 60-s window / 最大となった60秒区間: " + orUnknown(isoAt(s, s.jma.windowBegin)) + " - " +
       orUnknown(isoAt(s, s.jma.windowEnd)) + "\n";
  t += "Real-time intensity (" + scaleText(s.realtimeScale) + "), " +
       (s.realtimeFromFile ? "highest shown / リアルタイム震度(最大表示値): "
                           : "highest as the station computes it / リアルタイム震度(最大計算値): ") +
       fixed(s.realtimeMax, 1) + "\n";
  t += "Modified Mercalli intensity, from the larger horizontal peaks / 改正メルカリ震度(水平動の大きい方の最大値から): " +
       fixed(s.mmi, 1) + " (" + mmiLabel(s.mmiClass) + "; " + fixed(s.mmiPeakGal, 2) + " gal, " +
       fixed(s.mmiPeakVelocityCmS, 2) + " cm/s)\n";
  t += "\n";
  t += "Duration and energy, each component without its mean / 継続時間とエネルギー(各成分、平均を除く)\n";
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto& m = s.motion[axis];
    t += std::string("  ") + kComponentLabels[axis] + ": Arias " + fixed(m.ariasMPerS, 4) + " m/s, D5-95 " +
         fixed(m.significantDurationS, 2) + " s, CAV " + fixed(m.cavCmPerS, 1) + " cm/s\n";
  }
  t += "\n";
  t += "Response spectra, 5 % damping / 応答スペクトル(減衰定数5%): pseudo-spectral acceleration / 擬似加速度応答 (gal), " +
       s.name + "-spectra.csv\n";
  t += "  Period / 周期 (s)        X         Y         Z\n";
  for (const double period : kListedPeriods) {
    const auto at = std::find(series.periodsS.begin(), series.periodsS.end(), period) - series.periodsS.begin();
    if (static_cast<std::size_t>(at) >= series.periodsS.size()) continue;
    char line[128];
    std::snprintf(line, sizeof line, "  %-20s %9.1f %9.1f %9.1f\n", fixed(period, 1).c_str(),
                  series.psaGal[0][static_cast<std::size_t>(at)], series.psaGal[1][static_cast<std::size_t>(at)],
                  series.psaGal[2][static_cast<std::size_t>(at)]);
    t += line;
  }
  t += "  Predominant period / 卓越周期 (s): X " + fixed(s.predominantPeriodS[0], 2) + ", Y " +
       fixed(s.predominantPeriodS[1], 2) + ", Z " + fixed(s.predominantPeriodS[2], 2) + "\n";
  t += "\n";
  t += "The JMA instrumental intensity is computed here by the JMA method (frequency-domain filter,\n"
       "0.3-second rule in the strongest 60-s window) from this record; a value published by the JMA\n"
       "may differ where its record differs. The real-time intensity is the station's fast\n"
       "time-domain estimate. Times are local time with their offset from UTC.\n"
       "計測震度はこの記録から気象庁の方法(周波数領域のフィルタ、最大の60秒区間での0.3秒ルール)で\n"
       "計算した値です。リアルタイム震度は観測中に時間領域で求めた推定値です。\n";
  return t;
}

std::string formatSpectraCsv(const EventAnalysis& a) {
  std::string t = "period_s,psa_x_gal,psa_y_gal,psa_z_gal\n";
  for (std::size_t i = 0; i < a.series.periodsS.size(); ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%.4f,%.4f,%.4f,%.4f\n", a.series.periodsS[i], a.series.psaGal[0][i],
                  a.series.psaGal[1][i], a.series.psaGal[2][i]);
    t += line;
  }
  return t;
}

std::vector<std::string> eventsHeaderFields() { return parseCsv(kEventsCsvHeader).front(); }

std::vector<std::string> eventsRowFields(const EventSummary& s) {
  std::vector<std::string> r{s.name, isoAt(s, 0), fixed(s.lengthSeconds, 2)};
  for (const double v : {s.peakAxisGal[0], s.peakAxisGal[1], s.peakAxisGal[2], s.peakVectorGal}) r.push_back(fixed(v, 3));
  r.push_back(fixed(s.peakVelocityCmS, 3));
  r.insert(r.end(), {fixed(s.jma.accel03Gal, 3), fixed(s.jma.intensity, 1), jmaLabel(s.jma.intensityClass)});
  r.insert(r.end(), {fixed(s.realtimeMax, 1), s.realtimeFromFile ? "shown" : "computed"});
  r.insert(r.end(), {fixed(s.mmi, 1), mmiLabel(s.mmiClass)});
  r.insert(r.end(), {s.realtimeScale == Scale::Mmi ? "mmi" : "jma", fixed(s.jma.computed, 3),
                     isoAt(s, s.jma.windowBegin), isoAt(s, s.jma.windowEnd),
                     s.triggerSample ? isoAt(s, *s.triggerSample) : std::string(), isoAt(s, s.peakVectorSample)});
  for (std::size_t axis = 0; axis < 3; ++axis) r.push_back(fixed(s.motion[axis].ariasMPerS, 5));
  for (std::size_t axis = 0; axis < 3; ++axis) r.push_back(fixed(s.motion[axis].significantDurationS, 2));
  for (std::size_t axis = 0; axis < 3; ++axis) r.push_back(fixed(s.motion[axis].cavCmPerS, 2));
  for (std::size_t axis = 0; axis < 3; ++axis) r.push_back(fixed(s.predominantPeriodS[axis], 3));
  r.insert(r.end(), {std::to_string(s.gaps.size()), fixed(static_cast<double>(s.gapSamples()) / kSampleRateHz, 2)});
  r.insert(r.end(), {"", "", ""});  // verdict, confirmed_by, catalog: labelEventReport's
  return r;
}

std::string formatEventsRow(const EventSummary& s) { return csvLine(eventsRowFields(s)); }

ReportOutcome makeEventReport(const fs::path& record, const ReportOptions& options) {
  ReportOutcome out;
  out.record = record;
  const auto data = readStrongMotionRecord(record, out.error);
  if (!data) return out;
  auto analysis = analyseRecord(*data, record.stem().string(), out.error,
                                {.shownScale = options.shownScale, .utcOffsetMinutes = options.utcOffsetMinutes});
  if (!analysis) {
    out.error = record.string() + ":" + out.error;
    return out;
  }
  const fs::path dir = options.outDir.empty() ? record.parent_path() : options.outDir;
  const std::string& name = analysis->summary.name;

  // Everything in memory first: a plot that fails writes nothing.
  std::vector<std::pair<fs::path, std::string>> files;
  if (options.png) {
    auto png = renderReportPng(*analysis, options.language, out.error);
    if (!png) {
      out.error = record.string() + ": " + out.error;
      return out;
    }
    files.emplace_back(dir / (name + ".png"), std::move(*png));
  }
  out.summaryText = formatSummaryText(*analysis);
  files.emplace_back(dir / (name + ".txt"), out.summaryText);
  files.emplace_back(dir / (name + "-spectra.csv"), formatSpectraCsv(*analysis));
  const fs::path eventsPath = dir / kEventsCsvName;
  const fs::path eventsLock = dir / (std::string(kEventsCsvName) + ".lock");

  // A record may carry the name of its own report (quake.txt, events.csv):
  // writing that report would destroy the record.
  std::vector<fs::path> targets{eventsPath, eventsLock};
  for (const auto& file : files) targets.push_back(file.first);
  for (const fs::path& target : targets) {
    if (records::sameFile(record, target)) {
      out.error = record.string() + ": no report: it would overwrite the record itself (" + target.string() + ")";
      return out;
    }
  }

  // Temporary files first, each under a name of its own (reports of two
  // processes never share one); the renames only once all are complete.
  std::vector<records::TemporaryFile> temporaries;
  const auto writeTemporary = [&](const fs::path& target, const std::string& bytes) {
    std::string error;
    auto temporary = records::TemporaryFile::create(target, error);
    if (temporary && temporary->write(bytes, error)) {
      temporaries.push_back(std::move(*temporary));
      return true;
    }
    out.error = record.string() + ": no report: " + error;
    out.notWritten = true;
    return false;
  };
  for (const auto& [path, bytes] : files) {
    if (!writeTemporary(path, bytes)) return out;
  }

  // events.csv is read, merged and replaced under a lock across processes:
  // the report worker of a running station and a user's trevalo-report may
  // write the same table at once, and each must keep the other's row.
  std::string error;
  const auto lock = records::FileLock::acquire(eventsLock, kEventsLockLimit, error);
  bool missing = false;
  const auto old = lock ? records::readDataFile(eventsPath, kMaxEventsCsvBytes, error, &missing) : std::nullopt;
  if (!old) {
    out.error = record.string() + ": no report: " + error;
    out.notWritten = true;
    return out;
  }
  if (!writeTemporary(eventsPath, mergeEventsTable(*old, eventsHeaderFields(), eventsRowFields(analysis->summary)))) {
    return out;
  }
  for (auto& temporary : temporaries) {
    if (!temporary.commit(error)) {
      out.error = record.string() + ": no complete report: " + error;
      out.notWritten = true;
      return out;
    }
    out.written.push_back(temporary.target());
  }
  out.ok = true;
  out.summary = std::move(analysis->summary);
  return out;
}

std::string describeReportOutcome(const ReportOutcome& outcome) {
  if (!outcome.ok || !outcome.summary) return "event report failed: " + outcome.error;
  std::string line = "event report:";
  for (std::size_t i = 0; i < outcome.written.size(); ++i) {
    // The first file in full, the others by what tells them apart.
    const fs::path& f = outcome.written[i];
    const std::string name = f.filename().string();
    const std::string& stem = outcome.summary->name;
    line += i == 0 ? " " + f.string()
                   : ", " + (name != kEventsCsvName && name.starts_with(stem) ? name.substr(stem.size()) : name);
  }
  const EventSummary& s = *outcome.summary;
  line += ": JMA intensity " + fixed(s.jma.intensity, 1) + " (" + jmaLabel(s.jma.intensityClass) + "), a = " +
          fixed(s.jma.accel03Gal, 2) + " gal, peak " + fixed(s.peakVectorGal, 2) + " gal";
  return line;
}

}  // namespace trv::reports
