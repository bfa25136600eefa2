#include "reports/event_report.h"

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

std::string formatSummaryText(const EventSummary& s) {
  std::string t;
  t += "Event report / 地震観測レポート\n";
  t += "Record / 記録: " + s.name + "\n";
  t += "Start / 開始時刻: " + (s.start ? formatTime(*s.start) : std::string("unknown / 不明")) + "\n";
  t += "Length / 記録長: " + fixed(s.lengthSeconds, 2) + " s\n";
  t += "\n";
  t += "Peak acceleration / 最大加速度 (gal)\n";
  t += "  X (E-W) / X軸(東西): " + fixed(s.peakAxisGal[0], 2) + "\n";
  t += "  Y (N-S) / Y軸(南北): " + fixed(s.peakAxisGal[1], 2) + "\n";
  t += "  Z (U-D) / Z軸(上下): " + fixed(s.peakAxisGal[2], 2) + "\n";
  t += "  Vector sum / 3成分合成: " + fixed(s.peakVectorGal, 2) + "\n";
  t += "Peak ground velocity / 最大速度 (3成分合成): " + fixed(s.peakVelocityCmS, 2) + " cm/s\n";
  t += "\n";
  t += "JMA instrumental intensity / 計測震度: " + fixed(s.jma.intensity, 1) + "\n";
  t += "  JMA intensity class / 震度階級: " + std::string(jmaLabel(s.jma.intensityClass)) + "\n";
  t += "  0.3-second acceleration a / 0.3秒加速度 a: " + fixed(s.jma.accel03Gal, 2) + " gal\n";
  t += std::string(s.realtimeFromFile ? "Real-time intensity, highest shown / リアルタイム震度(最大表示値): "
                                      : "Real-time intensity, highest as the station computes it / "
                                        "リアルタイム震度(最大計算値): ") +
       fixed(s.realtimeMax, 1) + "\n";
  t += "Modified Mercalli intensity / 改正メルカリ震度: " + fixed(s.mmi, 1) + " (" + mmiLabel(s.mmiClass) + ")\n";
  t += "\n";
  t += "The official intensity uses the JMA frequency-domain filter on the whole record;\n"
       "the real-time intensity is the station's fast time-domain estimate.\n"
       "計測震度は気象庁の方法(周波数領域のフィルタ、記録全体)による値、\n"
       "リアルタイム震度は観測中に時間領域で求めた推定値です。\n";
  return t;
}

std::vector<std::string> eventsHeaderFields() { return parseCsv(kEventsCsvHeader).front(); }

std::vector<std::string> eventsRowFields(const EventSummary& s) {
  std::vector<std::string> r{s.name, s.start ? formatTime(*s.start) : std::string(), fixed(s.lengthSeconds, 2)};
  for (const double v : {s.peakAxisGal[0], s.peakAxisGal[1], s.peakAxisGal[2], s.peakVectorGal}) r.push_back(fixed(v, 3));
  r.push_back(fixed(s.peakVelocityCmS, 3));
  r.insert(r.end(), {fixed(s.jma.accel03Gal, 3), fixed(s.jma.intensity, 1), jmaLabel(s.jma.intensityClass)});
  r.insert(r.end(), {fixed(s.realtimeMax, 1), s.realtimeFromFile ? "shown" : "computed"});
  r.insert(r.end(), {fixed(s.mmi, 1), mmiLabel(s.mmiClass)});
  return r;
}

std::string formatEventsRow(const EventSummary& s) { return csvLine(eventsRowFields(s)); }

ReportOutcome makeEventReport(const fs::path& record, const ReportOptions& options) {
  ReportOutcome out;
  out.record = record;
  const auto data = readStrongMotionRecord(record, out.error);
  if (!data) return out;
  auto analysis = analyseRecord(*data, record.stem().string(), out.error);
  if (!analysis) {
    out.error = record.string() + ":" + out.error;
    return out;
  }
  const fs::path dir = options.outDir.empty() ? record.parent_path() : options.outDir;
  const std::string& name = analysis->summary.name;

  // Everything in memory first: a plot that fails writes nothing.
  std::vector<std::pair<fs::path, std::string>> files;
  if (options.png) {
    auto png = renderReportPng(*analysis, out.error);
    if (!png) {
      out.error = record.string() + ": " + out.error;
      return out;
    }
    files.emplace_back(dir / (name + ".png"), std::move(*png));
  }
  files.emplace_back(dir / (name + ".txt"), formatSummaryText(analysis->summary));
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
    line += i == 0 ? " " + f.string() : ", " + (f.filename() == kEventsCsvName ? f.filename().string() : f.extension().string());
  }
  const EventSummary& s = *outcome.summary;
  line += ": JMA intensity " + fixed(s.jma.intensity, 1) + " (" + jmaLabel(s.jma.intensityClass) + "), a = " +
          fixed(s.jma.accel03Gal, 2) + " gal, peak " + fixed(s.peakVectorGal, 2) + " gal";
  return line;
}

}  // namespace trv::reports
