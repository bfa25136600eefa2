#include "reports/event_report.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/intensity.h"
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

// Writes bytes to a temporary file beside target; the caller renames it.
bool writeTemporary(const fs::path& temporary, const std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot create " + temporary.string();
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed) {
    std::error_code ec;
    fs::remove(temporary, ec);
    error = "cannot write " + temporary.string() + " (disk full?)";
    return false;
  }
  return true;
}

// events.csv with this record's row replacing an earlier row of the same
// record (a report made again), or appended; a header row first.
bool eventsCsvContent(const fs::path& path, const EventSummary& s, std::string& content, std::string& error) {
  std::error_code ec;
  std::string old;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      error = "cannot read " + path.string();
      return false;
    }
  }
  const std::string key = s.name + ",";
  content = std::string(kEventsCsvHeader) + "\n";
  bool first = true;
  std::string_view rest = old;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool header = first && line == kEventsCsvHeader;
    first = false;
    if (header || line.empty() || line.starts_with(key)) continue;
    content += std::string(line) + "\n";
  }
  content += formatEventsRow(s) + "\n";
  return true;
}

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

std::string formatEventsRow(const EventSummary& s) {
  std::string r = s.name + "," + (s.start ? formatTime(*s.start) : std::string()) + ",";
  r += fixed(s.lengthSeconds, 2);
  for (const double v : {s.peakAxisGal[0], s.peakAxisGal[1], s.peakAxisGal[2], s.peakVectorGal}) r += "," + fixed(v, 3);
  r += "," + fixed(s.peakVelocityCmS, 3);
  r += "," + fixed(s.jma.accel03Gal, 3) + "," + fixed(s.jma.intensity, 1) + "," + jmaLabel(s.jma.intensityClass);
  r += "," + fixed(s.realtimeMax, 1) + (s.realtimeFromFile ? ",shown" : ",computed");
  r += "," + fixed(s.mmi, 1) + "," + mmiLabel(s.mmiClass);
  return r;
}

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
  std::string events;
  const fs::path eventsPath = dir / kEventsCsvName;
  if (!eventsCsvContent(eventsPath, analysis->summary, events, out.error)) return out;
  files.emplace_back(eventsPath, std::move(events));

  // Temporary files first; the renames only once all of them are complete.
  std::vector<fs::path> temporaries;
  const auto removeTemporaries = [&] {
    std::error_code ec;
    for (const auto& t : temporaries) fs::remove(t, ec);
  };
  for (const auto& [path, bytes] : files) {
    fs::path temporary = path;
    temporary += ".tmp";
    if (!writeTemporary(temporary, bytes, out.error)) {
      removeTemporaries();
      out.error = record.string() + ": no report: " + out.error;
      return out;
    }
    temporaries.push_back(std::move(temporary));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    fs::rename(temporaries[i], files[i].first, ec);
    if (ec) {
      removeTemporaries();
      out.error = record.string() + ": no complete report: cannot rename to " + files[i].first.string() + " (" +
                  ec.message() + ")";
      return out;
    }
    out.written.push_back(files[i].first);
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
