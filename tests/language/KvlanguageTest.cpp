// The stand-in conversion library Kvlanguage.so from the build, loaded as the
// translator loads it: GB and Big5 texts through its C entry points.
#include <gtest/gtest.h>

#include "Kvlanguage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// Each test loads the library afresh from the build's library folder and fetches both converting
// entry points by name. A failed load or a missing symbol ends the test at once through ASSERT, so
// the helpers never call a null pointer.
class KvlanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = DynamicLibrary::Load(std::string(KVL_BUILD_LIB_DIR) + "/Kvlanguage.so");
    ASSERT_TRUE(library) << library.Error();
    gbToBig5 = library.Function<KvlConvertProc>("GBtoBIG5");
    big5ToGb = library.Function<KvlConvertProc>("BIG5toGB");
    ASSERT_NE(gbToBig5, nullptr);
    ASSERT_NE(big5ToGb, nullptr);
  }
  // UTF-8 in, through GB bytes and the entry point, Big5 bytes back as UTF-8.
  std::string ToTraditional(const std::string& simplified) {
    return FromAnsi(gbToBig5(ToAnsi(simplified, 936).c_str()), 950);
  }
  std::string ToSimplified(const std::string& traditional) {
    return FromAnsi(big5ToGb(ToAnsi(traditional, 950).c_str()), 936);
  }

  DynamicLibrary library;
  KvlConvertProc gbToBig5 = nullptr;
  KvlConvertProc big5ToGb = nullptr;
};

TEST_F(KvlanguageTest, SimplifiedTextRoundTripsThroughBig5) {
  const std::string simplified =
      "批处理进度显示：系统正在重新计算应收账款，请稍候。"
      "这个程序会删除起始年月以后的异动明细，然后根据销货单、收款单和退款单重新产生资料。"
      "Commits: 3 Records, 完成时间 2024/3/5 9:07:02。";
  const std::string traditional = ToTraditional(simplified);
  EXPECT_NE(traditional.find("批處理進度顯示"), std::string::npos) << traditional;
  EXPECT_NE(traditional.find("應收賬款"), std::string::npos) << traditional;
  EXPECT_NE(traditional.find("Commits: 3 Records"), std::string::npos) << traditional;
  // The round trip must give back the input byte for byte, with the ASCII words, digits,
  // punctuation and date passing through unchanged.
  EXPECT_EQ(ToSimplified(traditional), simplified);
}

TEST_F(KvlanguageTest, CharactersBig5CannotHoldBecomeQuestionMarks) {
  // A character with no Big5 form becomes a single '?' while its neighbours are still converted.
  // Converting back keeps the '?', so the original character cannot be recovered.
  EXPECT_EQ(ToTraditional("进度〆完成"), "進度?完成");
  EXPECT_EQ(ToSimplified(ToTraditional("〆")), "?");
}

TEST_F(KvlanguageTest, EmptyAndNullTextsAndTheOtherEntryPoints) {
  // Both an empty string and a null pointer must return an empty C string rather than a null
  // result, because EXPECT_STREQ compares the returned text against "".
  EXPECT_STREQ(gbToBig5(""), "");
  EXPECT_STREQ(big5ToGb(nullptr), "");
  const auto getBig5 = library.Function<KvlConvertProc>("GetBIG5Data");
  const auto getGb = library.Function<KvlConvertProc>("GetGBData");
  const auto saveOrder = library.Function<KvlSaveOrderProc>("SaveOrder");
  ASSERT_NE(getBig5, nullptr);
  ASSERT_NE(getGb, nullptr);
  ASSERT_NE(saveOrder, nullptr);
  EXPECT_EQ(FromAnsi(getBig5(ToAnsi("显示", 936).c_str()), 950), "顯示");
  EXPECT_EQ(FromAnsi(getGb(ToAnsi("顯示", 950).c_str()), 936), "显示");
  // SaveOrder takes no arguments and is expected to report 1.
  EXPECT_EQ(saveOrder(), 1);
}

}  // namespace
}  // namespace kvl
