#include "ui/tform2.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/remote_keys.h"
#include "core/text_convert.h"
#include "param_name.h"
#include "test_child.h"
#include "ui/image_box.h"
#include "ui/remote_renderer.h"
#include "unprivileged.h"

namespace {

const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
const QColor kBlack(0, 0, 0);

class TForm2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tform2_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string layout(const std::string& text) {
    const auto path = dir_ / "display.ini";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::unique_ptr<TForm2> make(const std::string& path) {
    auto form = std::make_unique<TForm2>(path, [this](const std::string& m) { messages_.push_back(m); });
    form->Timer1()->stop();  // the tests tick by hand
    return form;
  }
  static QColor at(const TForm2& form, int x, int y) { return form.image().pixelColor(x, y); }

  // Runs the current test again in a copy of this program, as a user without rights.
  void run_again_as_nobody() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // The copy lies in the test's folder, which nobody can reach wherever the build lives.
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = dir_ / "tform2_test";
    fs::copy_file("/proc/self/exe", copy);
    // A runtime folder of its own, so that the toolkit makes none in /tmp.
    const fs::path runtime = dir_ / "runtime";
    fs::create_directory(runtime);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(runtime, fs::perms::owner_all);
    ASSERT_TRUE(fs::exists(kSetpriv));
    TestChild run(kSetpriv, as_nobody(copy.string(), {"--gtest_filter=" + name}),
                  {"TMPDIR=/tmp", "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_TRUE(run.started());
    const std::optional<int> status = run.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(run.out().find("[  PASSED  ] 1 test."), std::string::npos) << "the test did not run";
  }

  std::filesystem::path dir_;
  std::vector<std::string> messages_;
};

// One key per colour state, and one that takes no part; no names so the centres show the fill.
const char kStateLayout[] =
    "[common]\nITEMCNT=6\nmode=0\n"
    "[ITEM0]\ntype=retangle\nx=10\ny=10\nwidth=40\nheight=30\nvalid=1\ncmd=1\n"
    "[ITEM1]\ntype=retangle\nx=60\ny=10\nwidth=40\nheight=30\nvalid=1\ncmd=2\n"
    "[ITEM2]\ntype=retangle\nx=110\ny=10\nwidth=40\nheight=30\nvalid=1\ncmd=3\n"
    "[ITEM3]\nx=160\ny=10\nwidth=40\nheight=30\nvalid=1\ncmd=4\n"
    "[ITEM4]\nx=210\ny=10\nwidth=40\nheight=30\nvalid=1\ncmd=5\n"
    "[ITEM5]\ntype=retangle\nx=10\ny=60\nwidth=40\nheight=30\nvalid=0\ncmd=6\n";

TEST_F(TForm2Test, PaintsBackgroundAndEachStateFill) {
  auto form = make(layout(kStateLayout));
  for (int i = 0; i < 5; ++i) form->key_set(i, i);
  form->key_set(5, BTN_LIME);  // no part: grey whatever its state
  form->display();
  const QImage& image = form->image();
  ASSERT_EQ(image.size(), QSize(314, 652));

  EXPECT_EQ(at(*form, 0, 0), kBlack);  // the background's frame
  EXPECT_EQ(at(*form, 313, 651), kBlack);
  EXPECT_EQ(at(*form, 150, 300), kMoneyGreen);
  EXPECT_EQ(at(*form, 1, 1), kMoneyGreen);

  const std::vector<QColor> fills = {QColor(0, 0, 255), QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0),
                                     QColor(128, 128, 128)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(at(*form, 30 + 50 * i, 25), fills[static_cast<size_t>(i)]) << "state " << i;
  }
  EXPECT_EQ(at(*form, 30, 75), QColor(128, 128, 128));
}

TEST_F(TForm2Test, RectangleRightAndBottomAreExclusiveAndEllipsesLeaveTheCorners) {
  auto form = make(layout(kStateLayout));
  form->display();
  // Rectangle (10, 10, 50, 40): the outline on 10..49 and 10..39.
  EXPECT_EQ(at(*form, 10, 10), kBlack);
  EXPECT_EQ(at(*form, 49, 39), kBlack);
  EXPECT_EQ(at(*form, 50, 25), kMoneyGreen);
  EXPECT_EQ(at(*form, 30, 40), kMoneyGreen);
  EXPECT_EQ(at(*form, 48, 38), QColor(128, 128, 128));  // a valid key in key-test mode starts grey
  // Ellipse in (160, 10, 200, 40): corners stay background, the edge midpoints are outline.
  EXPECT_EQ(at(*form, 161, 11), kMoneyGreen);
  EXPECT_EQ(at(*form, 198, 38), kMoneyGreen);
  EXPECT_EQ(at(*form, 160, 25), kBlack);
  EXPECT_EQ(at(*form, 200, 25), kMoneyGreen);
}

// Small keys draw every pixel of their box (right and bottom exclusive): the outline where the box has
// no inside; a key of width or height 0 draws nothing.
struct SmallKeyCase {
  const char* name;
  bool ellipse;
  int width;
  int height;
};
void PrintTo(const SmallKeyCase& c, std::ostream* os) { *os << c.name; }

class SmallKeyTest : public TForm2Test, public ::testing::WithParamInterface<SmallKeyCase> {};

TEST_P(SmallKeyTest, CoversItsBoxAndNothingAround) {
  const SmallKeyCase& c = GetParam();
  constexpr int x = 20, y = 30;
  auto form =
      make(layout("[common]\nITEMCNT=1\nmode=1\n[ITEM0]\ntype=" + std::string(c.ellipse ? "ellipse" : "retangle") +
                  "\nx=20\ny=30\nwidth=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height) +
                  "\nvalid=1\ncmd=1\n"));
  form->display();
  const QColor kBlue(0, 0, 255);
  for (int py = y - 1; py <= y + std::max(c.height, 1); ++py) {
    for (int px = x - 1; px <= x + std::max(c.width, 1); ++px) {
      const bool inside = px >= x && px < x + c.width && py >= y && py < y + c.height;
      const bool edge = px == x || px == x + c.width - 1 || py == y || py == y + c.height - 1;
      const QColor expected = !inside ? kMoneyGreen : edge ? kBlack : kBlue;
      EXPECT_EQ(at(*form, px, py), expected) << "pixel " << px << "," << py;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallKeyTest,
    ::testing::Values(SmallKeyCase{"rect_1x1", false, 1, 1}, SmallKeyCase{"ellipse_1x1", true, 1, 1},
                      SmallKeyCase{"rect_1x4", false, 1, 4}, SmallKeyCase{"ellipse_3x1", true, 3, 1},
                      SmallKeyCase{"ellipse_1x3", true, 1, 3}, SmallKeyCase{"rect_2x2", false, 2, 2},
                      SmallKeyCase{"ellipse_2x2", true, 2, 2}, SmallKeyCase{"rect_3x3", false, 3, 3},
                      SmallKeyCase{"rect_0x5", false, 0, 5}, SmallKeyCase{"ellipse_5x0", true, 5, 0},
                      SmallKeyCase{"rect_0x0", false, 0, 0}),
    NameField());

// Bounding box of the pixels close to one colour inside a box (text is drawn smoothed, so the glyphs'
// edges blend into the fill).
QRect pixels_of(const QImage& image, const QRect& box, const QColor& colour) {
  QRect found;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance = std::max(
          {std::abs(c.red() - colour.red()), std::abs(c.green() - colour.green()), std::abs(c.blue() - colour.blue())});
      if (distance < 64) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

TEST_F(TForm2Test, NamesAreCentredInTheInvertedFill) {
  auto form =
      make(layout("[common]\nITEMCNT=3\nmode=1\n"  // cycle mode: keys keep BTN_BLUE
                  "[ITEM0]\nname=MMMM\ntype=retangle\nx=20\ny=100\nwidth=120\nheight=40\nvalid=1\ncmd=1\n"
                  "[ITEM1]\nname=MMMM\ntype=retangle\nx=20\ny=200\nwidth=120\nheight=40\nvalid=0\ncmd=2\n"
                  "[ITEM2]\nname=MMMM\ntype=retangle\nx=20\ny=300\nwidth=120\nheight=40\nvalid=1\ncmd=3\n"));
  form->command(3);
  form->command(3);  // BTN_YELLOW: a blue name
  form->display();
  const QImage& image = form->image();
  const QRect inside0(21, 101, 118, 38);

  const QRect yellow = pixels_of(image, inside0, QColor(255, 255, 0));
  ASSERT_FALSE(yellow.isEmpty()) << "no name pixels in clYellow on the blue key";
  EXPECT_NEAR(yellow.center().x(), 80, 3);
  EXPECT_NEAR(yellow.center().y(), 119, 3);
  EXPECT_GT(yellow.width(), 20);

  const QRect inside1 = inside0.translated(0, 100);
  EXPECT_TRUE(pixels_of(image, inside1, QColor(255, 255, 0)).isEmpty());
  EXPECT_FALSE(pixels_of(image, inside1, kBlack).isEmpty()) << "the grey key's name is black";

  const QRect inside2 = inside0.translated(0, 200);
  EXPECT_FALSE(pixels_of(image, inside2, QColor(0, 0, 255)).isEmpty()) << "yellow key, blue name";
}

TEST_F(TForm2Test, WindowSettingsAndLabels) {
  auto form = make(layout(kStateLayout));
  EXPECT_EQ(form->windowTitle(), "RemoteSimulator");
  EXPECT_EQ(form->size(), QSize(314, 652));
  EXPECT_EQ(form->minimumSize(), QSize(314, 652));
  EXPECT_EQ(form->maximumSize(), QSize(314, 652));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_EQ(form->Label1()->text(), QString::fromUtf8("测试结果："));
  EXPECT_EQ(form->Label1()->geometry(), QRect(8, 611, 140, 33));
  EXPECT_EQ(form->Label1()->palette().color(QPalette::WindowText), QColor(128, 128, 0));
  EXPECT_TRUE(form->Label1()->font().bold());
  EXPECT_EQ(form->Label2()->text(), "");
  EXPECT_EQ(form->Label2()->pos(), QPoint(152, 608));
  EXPECT_EQ(form->Image1()->geometry(), QRect(0, 0, 314, 652));
  EXPECT_EQ(form->Timer1()->interval(), 50);
  EXPECT_EQ(form->keys().tick_count, 0);
  EXPECT_EQ(form->keys().last_index, -1);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TForm2Test, TimerStartsAtConstruction) {
  TForm2 form(layout(kStateLayout), [](const std::string&) {});
  EXPECT_TRUE(form.Timer1()->isActive());
}

// A tick that changes nothing leaves the next nothing to change: the timer rests, so an idle
// simulator wakes nobody, until a key report or a clear changes the keys. What the key test shows is
// the same as with a timer that never rests.
TEST_F(TForm2Test, TimerRestsWhileNothingCanChangeAndRunsAgainOnAKeyReport) {
  TForm2 form(layout(kStateLayout), [](const std::string&) {});
  for (int i = 0; i < 5 && form.Timer1()->isActive(); ++i) form.Timer1Timer();
  EXPECT_FALSE(form.Timer1()->isActive());
  for (int code : {1, 2, 6}) {  // 6: the final key
    form.command(code);
    EXPECT_TRUE(form.Timer1()->isActive());
    for (int i = 0; i < 10 && form.Timer1()->isActive(); ++i) form.Timer1Timer();
  }
  EXPECT_FALSE(form.Timer1()->isActive());
  // The final key reported: the verdict came on the second tick after it, as without a rest.
  EXPECT_FALSE(form.Label2()->text().isEmpty());
  form.clear(BTN_GRAY);
  EXPECT_TRUE(form.Timer1()->isActive());
  EXPECT_TRUE(form.Label2()->text().isEmpty());
}

// The verdict can be read: the label is as wide and as high as its text needs, and lies inside the
// window (its designed size is 8 pixels wide).
void expect_readable(const TForm2& form) {
  const QLabel* label = form.Label2();
  const QFontMetrics metrics(label->font());
  EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text())) << label->text().toStdString();
  EXPECT_GE(label->height(), metrics.height()) << label->text().toStdString();
  EXPECT_TRUE(form.rect().contains(label->geometry())) << label->text().toStdString();
}

TEST_F(TForm2Test, ResultLabelFollowsTheKeyTest) {
  auto form = make(layout("[common]\nITEMCNT=2\n[ITEM0]\nvalid=1\ncmd=7\n[ITEM1]\nvalid=1\ncmd=8\n"));
  form->show();
  form->command(8);
  form->Timer1Timer();
  EXPECT_EQ(form->Label2()->text(), "");
  form->Timer1Timer();
  EXPECT_EQ(form->Label2()->text(), QString::fromUtf8("测试失败"));
  EXPECT_EQ(form->Label2()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  expect_readable(*form);
  form->command_clear(7);
  form->Timer1Timer();
  EXPECT_EQ(form->Label2()->text(), QString::fromUtf8("测试成功"));
  EXPECT_EQ(form->Label2()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  expect_readable(*form);
  EXPECT_EQ(form->image().pixelColor(40, 20), kMoneyGreen);  // zero-sized keys at 0,0

  KeySink& sink = *form;
  sink.clear(BTN_GRAY);
  EXPECT_EQ(form->Label2()->text(), "");
  EXPECT_EQ(form->keys().buttons[0].state, BTN_GRAY);
}

// The picture of a shown window is drawn again only when a key's state changed since it was last
// drawn; the key test is judged on every tick all the same.
TEST_F(TForm2Test, TimerDrawsOnlyWhenAKeyChanged) {
  auto form = make(layout(kStateLayout));
  form->show();  // showing draws
  form->Timer1Timer();
  const QColor key0_grey = at(*form, 30, 25);
  ASSERT_EQ(key0_grey, QColor(0x80, 0x80, 0x80));
  const QColor marker(1, 2, 3);
  form->Image1()->canvas().setPixelColor(300, 600, marker);  // a pixel no drawing of the table leaves so

  form->Timer1Timer();
  form->Timer1Timer();
  EXPECT_EQ(at(*form, 300, 600), marker) << "drawn again with nothing changed";

  form->command(1);  // key 0 pressed
  form->Timer1Timer();
  EXPECT_EQ(at(*form, 300, 600), kMoneyGreen);
  EXPECT_EQ(at(*form, 30, 25), QColor(0, 255, 0));
}

// Nothing is drawn for a window that is not shown (in console mode it never is): its timer leaves
// the picture alone, the key test goes on, and showing the window draws it.
TEST_F(TForm2Test, TimerDrawsNothingForAHiddenWindow) {
  auto form = make(layout(kStateLayout));
  form->command(1);
  for (int i = 0; i < 3; ++i) form->Timer1Timer();
  EXPECT_TRUE(form->image().isNull()) << "drawn while hidden";
  EXPECT_EQ(form->keys().buttons[0].state, BTN_LIME);
  form->show();
  EXPECT_EQ(at(*form, 30, 25), QColor(0, 255, 0));
}

// One rectangle key in cycle mode (blue, its name yellow) with the given name.
std::string named_key_layout(const std::string& name, int x, int width) {
  return "[common]\nITEMCNT=1\nmode=1\n[ITEM0]\nname=" + name + "\ntype=retangle\nx=" + std::to_string(x) +
         "\ny=300\nwidth=" + std::to_string(width) + "\nheight=40\nvalid=1\ncmd=1\n";
}

// A name of a damaged layout, megabytes long, is drawn as its first 314 characters (the picture's
// width) centred as they are: the middle of that cut shows, not the middle of the whole name.
TEST_F(TForm2Test, DamagedNameIsDrawnAsItsCut) {
  const std::string cut = std::string(155, 'x') + "MENU" + std::string(155, 'x');
  auto damaged = make(layout(named_key_layout(cut + std::string(3 << 20, 'y'), 120, 70)));
  damaged->display();
  auto expected = make(layout(named_key_layout(cut, 120, 70)));
  expected->display();
  EXPECT_TRUE(damaged->image() == expected->image());
}

// A name that overflows its key but has no more characters than the picture is wide is laid out
// whole and centred on the key.
TEST_F(TForm2Test, OverflowingNameIsCentredWhole) {
  const std::string name(20, 'M');
  auto form = make(layout(named_key_layout(name, 150, 10)));
  form->display();
  const QFontMetrics metrics(remote_key_font());
  const int width = metrics.horizontalAdvance(QString::fromStdString(name));
  ASSERT_GT(width, 100);
  ASSERT_LT(width, 280);  // both ends inside the picture
  const QRect drawn = pixels_of(form->image(), QRect(0, 301, 314, 38), QColor(255, 255, 0));
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_NEAR(drawn.center().x(), 155, 3);
  EXPECT_NEAR(drawn.left(), centred_origin(150, 10, width), 3);
  EXPECT_NEAR(drawn.right(), centred_origin(150, 10, width) + width, 3);
}

TEST_F(TForm2Test, NoLayoutFileMeansNoKeysAndNoMessage) {
  auto form = make((dir_ / "missing.ini").string());
  EXPECT_EQ(form->keys().item_count, 0);
  EXPECT_TRUE(messages_.empty());
  form->Timer1Timer();
  form->Timer1Timer();
  EXPECT_EQ(form->Label2()->text(), QString::fromUtf8("测试成功"));
}

// A layout file that exists but that the user may not read is a layout all the same, not "no
// layout": each read gives its default, so one key (ITEMCNT 1) with every default, in key-test mode.
// That key takes no part and no report records it, so the key test is never judged: the label stays
// empty, where with no layout at all it reads "测试成功".
TEST_F(TForm2Test, LayoutTheUserMayNotReadGivesOneKeyWithEveryDefault) {
  if (geteuid() == 0) {
    // Root reads the file anyway.
    ASSERT_NO_FATAL_FAILURE(run_again_as_nobody());
    return;
  }
  const std::string path = layout("[common]\nITEMCNT=3\nmode=1\n[ITEM0]\nname=OK\nvalid=1\nx=5\ncmd=0x20\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_FALSE(std::ifstream(path).is_open()) << "the user may read " << path;
  auto form = make(path);
  EXPECT_TRUE(messages_.empty());
  const RemoteKeys& keys = form->keys();
  EXPECT_EQ(keys.item_count, 1);
  EXPECT_EQ(keys.mode, 0);
  const ButtonItem& key = keys.buttons[0];
  EXPECT_EQ(key.name, "");
  // x, y, width, height, valid, cmd ("0x00"), is_ellipse (no type: an ellipse)
  EXPECT_EQ((std::vector<int32_t>{key.x, key.y, key.width, key.height, key.valid, key.cmd, key.is_ellipse}),
            (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1}));
  form->Timer1Timer();
  form->Timer1Timer();
  EXPECT_EQ(form->Label2()->text().toStdString(), "");
}

TEST_F(TForm2Test, TooManyKeysShowsTheMessage) {
  auto form = make(layout("[common]\nITEMCNT=300\n"));
  EXPECT_EQ(messages_, std::vector<std::string>{"Buttons More than 256!"});
  EXPECT_EQ(form->keys().item_count, 256);
}

TEST_F(TForm2Test, KeyCodeThatIsNoNumberLeavesTheConstructor) {
  const std::string path = layout("[common]\nITEMCNT=2\n[ITEM0]\ncmd=1\n[ITEM1]\ncmd=K1\n");
  try {
    TForm2 form(path, [](const std::string&) {});
    FAIL() << "constructed";
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "'K1' is not a valid integer value");
  }
}

TEST_F(TForm2Test, ShowingMovesAndDraws) {
  auto form = make(layout(kStateLayout));
  form->show();
  EXPECT_EQ(form->pos(), QPoint(10, 10));
  // The frame, not the inside, at (10, 10).
  QCoreApplication::processEvents();
  ASSERT_FALSE(form->windowHandle()->frameMargins().isNull());
  EXPECT_EQ(form->windowHandle()->frameGeometry().topLeft(), QPoint(10, 10));
  EXPECT_EQ(form->image().pixelColor(150, 300), kMoneyGreen);
}

TEST(LayoutFilePathTest, BesideTheExecutable) {
  EXPECT_EQ(QString::fromStdString(layout_file_path()), QCoreApplication::applicationDirPath() + "/config/display.ini");
}

// The layout that ships with the tool: loads, fits the picture above the labels, one code per key,
// every name fits its key.
TEST(ShippedLayoutTest, FitsAndHasDistinctCodes) {
  const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "../../config/display.ini";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  std::vector<std::string> messages;
  TForm2 form(path.string(), [&](const std::string& m) { messages.push_back(m); });
  form.Timer1()->stop();
  EXPECT_TRUE(messages.empty());
  const RemoteKeys& keys = form.keys();
  EXPECT_EQ(keys.mode, 0);
  ASSERT_GE(keys.item_count, 30);
  const QFontMetrics metrics(remote_key_font());
  std::set<int32_t> codes;
  for (int32_t i = 0; i < keys.item_count; ++i) {
    const ButtonItem& k = keys.buttons[static_cast<size_t>(i)];
    SCOPED_TRACE("ITEM" + std::to_string(i) + " " + k.name);
    EXPECT_FALSE(k.name.empty());
    EXPECT_NE(k.valid, 0);
    EXPECT_GE(k.x, 2);
    EXPECT_GE(k.y, 2);
    EXPECT_LE(k.x + k.width, 312);
    EXPECT_LE(k.y + k.height, 600);
    EXPECT_TRUE(codes.insert(k.cmd).second) << "code used twice: " << k.cmd;
    EXPECT_GT(k.cmd, 0);
    EXPECT_LT(k.cmd, 256);
    EXPECT_NE(k.cmd, 0xEB);  // the retest code reaches no key
    EXPECT_LT(metrics.horizontalAdvance(QString::fromStdString(k.name)), k.width - 6);
    for (int32_t j = 0; j < i; ++j) {
      const ButtonItem& o = keys.buttons[static_cast<size_t>(j)];
      const QRect a(k.x, k.y, k.width, k.height);
      const QRect b(o.x, o.y, o.width, o.height);
      EXPECT_FALSE(a.intersects(b)) << "overlaps ITEM" << j;
    }
  }
}

}  // namespace
