// The language table, the stored-number clamp, ApplyLanguage and the string
// lookups that follow the current UI language.
#include <gtest/gtest.h>

#include <string>

#include "monitor/core/intensity_icon.h"
#include "monitor/core/language.h"
#include "monitor/core/localized.h"
#include "monitor/core/string_table.h"

namespace trv::monitor {
namespace {

class ResourceLayer : public ::testing::Test {
 protected:
  void TearDown() override { ApplyLanguage(0); }
};

// Stored number -> (number kept in memory, locale, resource row).
struct StartCase {
  int stored;
  int kept;
  int locale;
  int row;
};

TEST_F(ResourceLayer, StoredLanguageNumberIsClampedAndApplied) {
  const StartCase cases[] = {
      {0, 0, 1041, 0},  {1, 1, 1033, 1},   {2, 2, 1028, 2},         {3, 3, 2052, 3},
      {4, 4, 18, 4},    {5, 0, 1041, 0},   {7, 0, 1041, 0},         {2147483647, 0, 1041, 0},
      {-1, -1, 1033, 1}, {-2147483647 - 1, -2147483647 - 1, 1033, 1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.stored);
    const int kept = ClampStoredLanguage(c.stored);
    EXPECT_EQ(kept, c.kept);
    ApplyLanguage(kept);
    EXPECT_EQ(CurrentUiLanguage(), c.locale);
    EXPECT_EQ(CurrentLanguageRow(), c.row);
  }
}

TEST_F(ResourceLayer, TableRowsMatchTheirLanguages) {
  const char* folders[] = {"jpn", "eng", "cht", "chs", "kor"};
  const int resourceLanguages[] = {1041, 9, 1028, 2052, 18};
  for (int i = 0; i < kLanguageCount; ++i) {
    EXPECT_EQ(kLanguageTable[i].number, i);
    EXPECT_EQ(kLanguageTable[i].folder, folders[i]);
    EXPECT_EQ(kLanguageTable[i].resourceLanguage, resourceLanguages[i]);
    EXPECT_NE(kLanguageTable[i].listName.find(std::string("(") + folders[i] + ")"), std::string_view::npos);
  }
}

TEST_F(ResourceLayer, StringsFollowTheCurrentLanguage) {
  ApplyLanguage(0);
  EXPECT_EQ(LoadResourceString(kIdsStartCaption), "受信開始");
  EXPECT_EQ(LoadResourceString(kIdsAboutTitle), "バージョン情報 - Trevalo");
  ApplyLanguage(1);
  EXPECT_EQ(LoadResourceString(kIdsStopCaption), "Receive Stop");
  EXPECT_EQ(LoadResourceString(kIdsAboutItem), "Version Information - Trevalo (&A)...");
  EXPECT_EQ(LoadResourceString(kIdsBackgroundFile), "./Images/Language/eng/trv_bg.bmp");
  ApplyLanguage(4);
  EXPECT_EQ(LoadResourceString(kIdsStartCaption), "수신 시작");
  EXPECT_EQ(LoadResourceString(kIdsLanguageTitle), "언어 선택  (Language)");
  ApplyLanguage(2);
  EXPECT_EQ(LoadResourceString(kIdsStopCaption), "停止接收");
  ApplyLanguage(3);
  EXPECT_EQ(LoadResourceString(kIdsAboutTitle), "版本信息 - Trevalo");
  EXPECT_EQ(LoadResourceString(kIdsBackgroundFile), "./Images/Language/chs/trv_bg.bmp");
  EXPECT_EQ(LoadResourceString(12345), "");
  // Every id exists in every language, and each background path names its folder.
  for (int row = 0; row < kLanguageCount; ++row)
    for (int id : {101, 40000, 40001, 40002, 40003, 40004}) EXPECT_FALSE(LoadResourceString(id, row).empty());
}

TEST_F(ResourceLayer, LocalizedResourceByResourceLanguage) {
  constexpr Localized<int> table{{10, 11, 12, 13, 14}};
  EXPECT_EQ(table.inResourceLanguage(9), 11);
  EXPECT_EQ(table.inResourceLanguage(18), 14);
  EXPECT_EQ(table.inResourceLanguage(2052), 13);
  EXPECT_EQ(table.inResourceLanguage(1033), 11);  // no resources of its own: neutral English
  ApplyLanguage(2);
  EXPECT_EQ(table.current(), 12);
}

TEST(IntensityIcon, ClassAndScaleChooseTheBitmap) {
  EXPECT_EQ(IconResourceFor(0, 0), 130);
  EXPECT_EQ(IconResourceFor(9, 0), 139);
  EXPECT_EQ(IconResourceFor(4, 1), 144);
  EXPECT_EQ(IconResourceFor(-1, 0), 139);
  EXPECT_EQ(IconResourceFor(12, 1), 149);
  EXPECT_EQ(IconResourceFor(8, 7), 148);
  EXPECT_EQ(IconResourcePath(131), ":/trevalo/131.bmp");
  EXPECT_EQ(BuiltInBackgroundPath(4), ":/trevalo/129/kor.bmp");
  EXPECT_EQ(BuiltInBackgroundPath(-1), ":/trevalo/129/eng.bmp");
}

}  // namespace
}  // namespace trv::monitor
