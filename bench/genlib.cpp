// Library generator: writes a realistic library folder for benchmarks, tests
// by hand and the demo.
//
//   genlib OUTDIR N [--images] [--seed S] [--jobs J]
//   genlib --verify DIR [--jobs J]
//
// OUTDIR must be missing or empty; the ".library" suffix is up to you.
// Without --images every main file and thumbnail is a tiny stand-in (a 16 px
// picture for jpg, png and thumbnails, a few bytes for other types) and item
// sizes and dimensions are made up, so that a million items stay cheap; with
// --images each item gets a real JPEG or PNG drawn from its own palette, a
// PNG thumbnail of the same picture, and its true size, dimensions and colour
// shares. The same seed gives the same bytes whatever the number of jobs.
//
// The demo library that the program opens: genlib demo.library 200 --images --seed 7
//
// --verify reads the root file, its backup, tags.json and every item back
// with the program's own readers, checks that each item's files are there and
// that each item record writes back byte for byte.

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"
#include "records/tag_group.hpp"

namespace {

using namespace std::string_literals;
namespace json = kavix::json;
namespace records = kavix::records;

// Writes straight to fd 2 and leaves with _Exit(1). No destructors or exit handlers run, so any
// job thread can call it in the middle of its work.
[[noreturn]] void die(const std::string& msg) {
  const std::string line = "[genlib] " + msg + "\n";
  (void)!::write(2, line.data(), line.size());
  std::_Exit(1);
}

// ---- randomness: splitmix64, one stream per item so jobs never change the output

uint64_t mix64(uint64_t x) {
  // An increment, then two xor-shift-multiply rounds. The same input always gives the same output,
  // which the per-item seeds rely on.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Counter-based generator: each draw mixes the next counter value, so the whole stream follows
// from the seed alone. Two generators with different seeds do not share state.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() { return mix64(s_++ * 0x2545F4914F6CDD1DULL); }
  // Reduces the draw modulo n. below(0) returns 0 without advancing the counter.
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  // Both ends are included. For example, range(2, 5) draws below(4) and yields 2 to 5.
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint64_t>(hi - lo + 1))); }
  // Takes the top 53 bits and scales them by 2^-53, so the result lies in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // Skewed towards the front: a few entries are common, most are rare.
  size_t skewed(size_t n, double power = 2.2) {
    return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * std::pow(unit(), power)));
  }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  uint64_t s_;
};

// Fills from the right, four bits per digit, and drops higher bits that do not fit. For example,
// 0x2AF with 5 digits gives "002AF".
std::string hex_upper(uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kHex[v & 15];
  return s;
}

// 13 upper-case hex digits from a bijection of the 52-bit index space, so
// ids never collide however many items there are.
std::string item_id(uint64_t index, uint64_t seed) {
  constexpr uint64_t kMask = (1ULL << 52) - 1;
  // Each step maps the 52-bit range one to one: an added offset, multiplications by odd constants,
  // and xor with a right shift. So indices below 2^52 never share an id.
  uint64_t x = (index + mix64(seed)) & kMask;
  x = (x * 0x5DEECE66DULL) & kMask;
  x ^= x >> 26;
  x = (x * 0x27BB2EE687B0B0FDULL) & kMask;
  x ^= x >> 23;
  return hex_upper(x, 13);
}

// Folders and smart folders: twelve random digits and the version digit 4,
// as the program makes them.
std::string node_id(Rng& r) { return hex_upper(r.next() & ((1ULL << 48) - 1), 12) + "4"; }

// Pads to two digits, so 7 gives "07" and 12 stays "12".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "2023-05-01" style parts of a time in milliseconds (UTC is good enough here).
struct Civil {
  int y, m, d, hh, mm, ss;
};
// Counts days in 400-year eras of 146097 days and finds the year within the era and the day within
// a year that starts in March. Because January and February close that year, m <= 2 moves the
// civil year forward by one.
Civil civil(int64_t ms) {
  int64_t secs = ms / 1000;
  int64_t days = secs / 86400;
  const int64_t rem = secs % 86400;
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  // Hours, minutes and seconds all come from the seconds left over within the day.
  return {y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60)};
}

// ---- vocabularies

// clang-format off

constexpr const char* kTagsZh[] = {
    "山水", "人物", "插画", "概念设计", "海报", "角色", "场景", "纹理", "配色", "排版", "建筑", "室内",
    "产品", "摄影", "夜景", "森林", "城市", "复古", "极简", "赛博朋克", "水彩", "油画", "素描", "国风",
    "水墨", "扁平", "渐变", "手绘", "像素", "三维", "动效", "图标", "字体", "版式", "包装", "品牌", "名片",
    "书籍装帧", "封面", "杂志", "展览", "装置", "雕塑", "陶瓷", "家具", "灯具", "服装", "时尚", "美妆",
    "美食", "甜点", "咖啡", "旅行", "风景", "海边", "雪山", "草原", "沙漠", "星空", "日落", "雨天", "街头",
    "人像", "儿童", "动物", "猫", "狗", "鸟", "花卉", "植物", "树叶", "机械", "汽车", "机甲", "科幻", "奇幻",
    "武侠", "古风", "日系", "北欧", "工业风", "包豪斯", "孟菲斯", "蒸汽波", "故障艺术", "低多边形", "等距",
    "线稿", "剪影", "光影", "逆光", "黑白", "胶片", "暖色", "冷色", "高饱和", "低饱和", "莫兰迪", "马卡龙",
    "荧光", "金属", "玻璃", "布料", "木纹", "大理石", "纸张", "水面", "烟雾", "火焰", "云", "参考", "灵感",
    "素材", "已使用", "待整理", "定稿", "草稿", "客户", "项目", "提案", "网页", "移动端", "后台",
    "数据可视化", "表情包", "头像", "壁纸", "电商", "详情页", "横幅"};
// generate appends these after the Chinese tags, together with the case variants and the years
// 2016 to 2024, and then shuffles the whole list.
constexpr const char* kTagsEn[] = {
    "UI", "UX", "web", "mobile", "app", "dashboard", "landing-page", "icon", "logo", "typography", "poster",
    "illustration", "concept-art", "character", "environment", "texture", "pattern", "gradient", "minimal",
    "retro", "vintage", "cyberpunk", "isometric", "3D", "low-poly", "pixel-art", "watercolor", "ink",
    "sketch", "lineart", "photography", "portrait", "landscape", "street", "architecture", "interior",
    "product", "fashion", "food", "travel", "nature", "flowers", "animals", "cat", "night", "sunset", "bokeh",
    "film", "black-and-white", "moodboard", "reference", "inspiration", "final", "draft", "wip", "client",
    "archive", "print", "packaging", "branding", "editorial", "magazine", "book-cover", "album-art",
    "game-art", "sci-fi", "fantasy", "anime", "motion", "mockup", "wireframe", "prototype", "component",
    "button", "card", "form", "navigation", "onboarding", "dark-mode", "color-palette", "brutalism",
    "swiss-style", "bauhaus", "vaporwave", "glitch", "neon", "glass", "marble", "paper", "smoke", "clouds",
    "mountains", "ocean", "forest", "city", "snow", "rain"};
// Same words in other letter case: tags are compared byte for byte.
constexpr const char* kTagsCase[] = {
    "Logo", "Poster", "Final", "Reference", "Moodboard", "Web", "Icon", "Minimal"};

// build_folders shuffles this list and uses its first eight entries as the top-level folders.
constexpr const char* kTopFolders[] = {
    "设计参考", "摄影作品", "UI 设计", "Illustration", "品牌项目", "Inspiration", "素材库存",
    "工作归档 Archive", "个人收藏", "客户项目", "Typography", "3D & Motion"};
// Child folder names are taken in shuffled order. Once all of them are used, no more children are
// added.
constexpr const char* kSubFolders[] = {
    "海报", "Logo 设计", "配色方案", "字体排版", "Landing Pages", "Mobile Apps", "Dashboards", "Icons",
    "人像", "风景", "街拍", "Film Scans", "黑白", "角色设计", "场景概念", "Sketches", "水彩", "Packaging",
    "VI 系统", "名片", "2021", "2022", "2023", "2024", "Q1", "Q2", "待整理", "已完成", "草稿 Drafts",
    "灵感墙", "Moodboards", "Textures", "Patterns", "Mockups", "电商详情页", "Banner", "表情包",
    "壁纸 Wallpapers", "建筑", "室内", "产品摄影", "美食", "旅行 Travel", "Japan 2023", "云南", "Iceland",
    "客户 A", "客户 B – 提案", "Archive (old)", "🌸 春日", "Characters", "Props", "UI Kits", "动效 Motion",
    "Onboarding", "Empty States", "插画师合集", "References/Anatomy", "Color Studies", "夜景", "胶片扫描",
    "杂志版式", "书籍装帧", "Album Covers"};
// Used by folder icons and by tag groups 0, 1, 3 and 4, so any index below seven is valid.
constexpr const char* kFolderColors[] = {
    "#DF605C", "#E5A253", "#D4BB60", "#71A87B", "#5AA8AA", "#6B91C9", "#A684C2"};
// Written with a "kavix:" prefix as a folder's icon.
constexpr const char* kFolderGlyphs[] = {"image", "camera", "cube", "palette", "star", "film"};

// Word lists that make_name joins into Chinese-led and English-led item names.
constexpr const char* kWordsZh[] = {
    "山水", "人物", "插画", "海报", "角色", "场景", "纹理", "配色", "排版", "建筑", "室内", "产品", "摄影",
    "夜景", "森林", "城市", "复古", "极简", "水彩", "国风", "封面", "包装", "品牌", "风景", "海边", "雪山",
    "日落", "街头", "人像", "花卉", "机甲", "科幻", "古风", "光影", "胶片", "首页", "详情页", "图标", "字体",
    "界面"};
constexpr const char* kWordsEn[] = {
    "moodboard", "poster", "cover", "hero", "banner", "logo", "icon-set", "mockup", "sketch", "concept",
    "portrait", "landscape", "street", "texture", "pattern", "palette", "layout", "spread", "ui-kit",
    "dashboard", "onboarding", "character", "environment", "prop", "study", "render", "scan", "shot", "frame",
    "card"};
// Three of the eleven entries are empty, so about 27 percent of word-based names get no suffix.
constexpr const char* kSuffixes[] = {
    "", "", "", "_v2", "_v3", "_final", "_定稿", " (1)", " copy", "-2x", "_草稿"};

// One entry becomes an annotation, and 40 percent of the time a second one is added after a comma.
constexpr const char* kSentences[] = {
    "这张图的配色很适合做品牌主视觉参考", "构图简洁，留白处理得当", "光影层次丰富，可以借鉴到下个项目",
    "客户指定的参考方向，注意版权", "字体搭配可以参考标题部分", "TODO：联系作者确认授权",
    "灵感来源于一次旅行途中的街景", "背景纹理可以单独抠出来用", "色彩偏冷，需要调整后使用",
    "适合作为移动端首页的视觉参考", "人物动态自然，适合练习速写", "已用于第三季度提案",
    "参考：https://example.org/notes/briefing", "高分辨率原图，可用于印刷", "细节丰富，注意右下角的签名"};
// Text used for the one to three comments that a few items get.
constexpr const char* kCommentTexts[] = {
    "这里的颜色再亮一点", "标题字号需要修改", "这一块可以裁掉", "人物比例有问题", "很好，保留",
    "Logo 位置往左移", "背景换成纯色试试", "修改：阴影太重"};

// make_name's URLs are one of these prefixes followed by a number, sometimes with a word and a
// query string added.
constexpr const char* kHosts[] = {
    "https://www.behance.net/gallery/", "https://dribbble.com/shots/", "https://www.artstation.com/artwork/",
    "https://unsplash.com/photos/", "https://www.zcool.com.cn/work/", "https://huaban.com/pins/",
    "https://images.example.org/gallery/", "http://cdn.example.net/assets/", "https://www.pexels.com/photo/",
    "https://twitter.com/i/status/"};

// Camera strings for the rawMetas block that some photo items get.
constexpr const char* kCameras[] = {
    "Canon EOS R5", "NIKON Z 6_2", "ILCE-7M4", "X-T4", "iPhone 14 Pro", "GR III"};
// clang-format on

// ---- root file

// Compact JSON text with commas placed by a stack of open containers.
class JsonText {
 public:
  // The finished JSON text. out_ writes into it, so read it only after the outermost container is
  // closed.
  std::string text;

  JsonText() = default;
  // Copies are deleted because out_ stays bound to this object's own text. A copy would keep
  // writing into the source.
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  // Pushes true, meaning "no element yet", so the first member is written without a comma.
  void begin_object() {
    sep();
    out_.put('{');
    open_.push_back(true);
  }
  void end_object() {
    open_.pop_back();
    out_.put('}');
  }
  void begin_array() {
    sep();
    out_.put('[');
    open_.push_back(true);
  }
  void end_array() {
    open_.pop_back();
    out_.put(']');
  }
  // Returns *this so the value can follow directly. after_key_ makes that value skip its comma.
  JsonText& key(std::string_view k) {
    sep();
    json::write_key(out_, k);
    after_key_ = true;
    return *this;
  }
  void str(std::string_view v) {
    sep();
    json::write_string(out_, v);
  }
  void i64(int64_t v) {
    sep();
    json::write_i64(out_, v);
  }
  void boolean(bool v) {
    sep();
    json::write_bool(out_, v);
  }
  void null() {
    sep();
    json::write_null(out_);
  }
  void value(const json::Value& v) {
    sep();
    json::write_value(out_, v);
  }
  void strings(const std::vector<std::string>& v) {
    begin_array();
    for (const auto& s : v) str(s);
    end_array();
  }

 private:
  // For example: key("a") finds true on the stack, writes no comma and clears it. The value after
  // the key finds after_key_ set and is skipped. key("b") then finds false and writes a comma.
  void sep() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (open_.empty()) return;
    if (!open_.back()) out_.put(',');
    open_.back() = false;
  }

  // Declared after text, so text already exists when out_ binds to it.
  json::StringOut out_{text};
  // One entry per open object or array, true until its first member is written.
  std::vector<bool> open_;
  bool after_key_ = false;
};

// children and the top-level list hold indices into Library::folders, so a folder's id can be
// looked up while the tree is walked.
struct FolderNode {
  std::string id;
  std::string name;
  std::vector<size_t> children;
  int depth = 0;
};

// One smart folder rule. unit is written only when it is set.
struct RuleSpec {
  std::string property;
  std::string method;
  json::Value value;
  std::optional<std::string> unit;
};
// One group of rules. match defaults to "AND", and boolean is written only when it is set.
struct GroupSpec {
  std::vector<RuleSpec> rules;
  std::string match = "AND";
  std::optional<std::string> boolean;
};
struct SmartSpec {
  std::string id;
  std::string name;
  std::string description;
  std::vector<GroupSpec> groups;
  // Older single-group shape: `rules` and `set` instead of `conditions`.
  bool legacy = false;
  // Written only for legacy entries, after their rules.
  std::optional<std::string> set;
  // Indices into Library::smart of the entries whose parent this is.
  std::vector<size_t> children;
  // Index of the parent entry. root_text writes the parent's id, and a top-level entry has none.
  std::optional<size_t> parent;
};

// Everything the items refer to: built once, read by all jobs.
struct Library {
  uint64_t seed = 0;
  std::vector<std::string> tags;  // most common first
  std::vector<FolderNode> folders;
  std::vector<size_t> top_folders;
  size_t locked_folder = 0;  // one folder with a password, as users keep private ones
  std::vector<SmartSpec> smart;
  std::vector<size_t> top_smart;
  // Fixed per seed in generate. Every time in the library is an offset before it.
  int64_t now = 0;
};

// Turns a list of C strings into a JSON array value of strings.
json::Value strs(std::initializer_list<const char*> v) {
  json::Array a;
  for (const char* s : v) a.emplace_back(s);
  return json::Value(std::move(a));
}
// A two-number array. Every rule here passes 0 as the upper bound.
json::Value bounds(double lo, double hi) {
  return json::Value(json::Array{json::Value(lo), json::Value(hi)});
}
RuleSpec rule(std::string p, std::string m, json::Value v, std::optional<std::string> unit = std::nullopt) {
  return RuleSpec{std::move(p), std::move(m), std::move(v), std::move(unit)};
}
GroupSpec group(std::vector<RuleSpec> rules, std::string match = "AND",
                std::optional<std::string> boolean = {}) {
  return GroupSpec{std::move(rules), std::move(match), std::move(boolean)};
}

// Makes eight top-level folders, then adds children breadth first until there are 50 folders or no
// names are left. Folders at depth 0 get 2 to 5 children, depth 1 gets 0 to 3, and deeper folders
// get 0 or 1.
void build_folders(Library& lib, Rng& r) {
  std::vector<std::string> top(std::begin(kTopFolders), std::end(kTopFolders));
  std::vector<std::string> sub(std::begin(kSubFolders), std::end(kSubFolders));
  auto shuffle = [&](std::vector<std::string>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[r.below(i)]);
  };
  shuffle(top);
  shuffle(sub);
  size_t next_sub = 0;
  constexpr size_t kTarget = 50;
  auto add = [&](std::string name, int depth) {
    lib.folders.push_back(FolderNode{node_id(r), std::move(name), {}, depth});
    return lib.folders.size() - 1;
  };
  const size_t ntop = 8;
  for (size_t t = 0; t < ntop; ++t) lib.top_folders.push_back(add(top[t], 0));
  // Breadth first, so every top folder gets children before any goes deep.
  std::vector<size_t> queue = lib.top_folders;
  // Stops at kTarget folders, or when every queued folder has been visited.
  for (size_t q = 0; q < queue.size() && lib.folders.size() < kTarget; ++q) {
    const size_t parent = queue[q];
    const int depth = lib.folders[parent].depth;
    const int want = depth == 0 ? r.range(2, 5) : depth == 1 ? r.range(0, 3) : r.range(0, 1);
    for (int c = 0; c < want && lib.folders.size() < kTarget && next_sub < sub.size(); ++c) {
      const size_t child = add(sub[next_sub++], depth + 1);
      lib.folders[parent].children.push_back(child);
      queue.push_back(child);
    }
  }
  // Marks the second-to-last folder made. That index exists because the eight top folders come
  // first.
  lib.locked_folder = lib.folders.size() - 2;
}

// Adds entries in the order listed. Any parent index passed in must come from an earlier add,
// since the child is recorded in its parent's children at once.
void build_smart_folders(Library& lib, Rng& r) {
  auto add = [&](std::string name, std::string description, std::vector<GroupSpec> groups,
                 std::optional<size_t> parent = std::nullopt) {
    SmartSpec s;
    s.id = node_id(r);
    s.name = std::move(name);
    s.description = std::move(description);
    s.groups = std::move(groups);
    s.parent = parent;
    lib.smart.push_back(std::move(s));
    const size_t at = lib.smart.size() - 1;
    if (parent)
      lib.smart[*parent].children.push_back(at);
    else
      lib.top_smart.push_back(at);
    return at;
  };
  // A single group marked legacy. root_text then writes its rules and set at the top level instead
  // of a conditions list.
  auto add_legacy = [&](std::string name, std::vector<RuleSpec> rules, std::optional<std::string> set) {
    const size_t at = add(std::move(name), "", {group(std::move(rules))});
    lib.smart[at].legacy = true;
    lib.smart[at].set = std::move(set);
    return at;
  };

  add("近期导入", "最近 30 天加入的素材", {group({rule("mtime", "within", json::Value(30))})});
  // Later add calls pass rated, web, cn and palette as their parent, which nests those entries
  // under these ones.
  const size_t rated =
      add("高分作品 ★4+", "", {group({rule("rating", "contain", json::Value(json::Array{4, 5}))})});
  add("五星摄影", "",
      {group({rule("rating", "equal", json::Value(5)), rule("type", "equal", json::Value("jpg"))})}, rated);
  add("相机原片 IMG/DSC", "文件名像相机直出的照片",
      {group({rule("name", "regex", json::Value("^(IMG|DSC|DSCF|P)_?\\d{3,5}")),
              rule("name", "startWith", json::Value("DSC")), rule("name", "startWith", json::Value("IMG_"))},
             "OR")});
  add("截图 Screenshots", "",
      {group({rule("name", "regex", json::Value("^(Screenshot|屏幕截图|截屏)")),
              rule("name", "regex", json::Value("微信图片_\\d{8,14}")),
              rule("name", "contain", json::Value("screenshot"))},
             "OR")});
  const size_t web =
      add("网页采集", "从设计网站收集的作品",
          {group({rule("url", "startWith", json::Value("https?://")),
                  rule("url", "regex", json::Value("(behance|dribbble|artstation)\\.(net|com)"))})});
  const size_t cn = add("站酷 / 花瓣", "",
                        {group({rule("url", "regex", json::Value("zcool\\.com\\.cn|huaban\\.com"))})}, web);
  add("站酷 2023", "",
      {group({rule("name", "regex", json::Value("20(2[3-4])")), rule("url", "contain", json::Value("zcool"))},
             "OR")},
      cn);
  add("Unsplash 摄影", "",
      {group({rule("url", "contain", json::Value("unsplash")),
              rule("url", "endWith", json::Value("/[A-Za-z0-9_-]{6,}"))})},
      web);
  const size_t palette = add("配色参考", "",
                             {group({rule("tags", "union", strs({"配色", "color-palette", "gradient"}))}),
                              group({rule("annotation", "contain", json::Value("配色")),
                                     rule("name", "regex", json::Value("(?i)palette|配色"))},
                                    "OR")});
  add("暖色调", "", {group({rule("color", "similar", json::Value("#E5A253"))})}, palette);
  add("黑白灰", "", {group({rule("color", "grayscale", json::Value(nullptr))})}, palette);
  add("待整理", "没有标签也没有备注",
      {group(
          {rule("tags", "empty", json::Value(nullptr)), rule("annotation", "empty", json::Value(nullptr))})});
  add("带批注", "",
      {group({rule("annotation", "not-empty", json::Value(nullptr)),
              rule("annotation", "regex", json::Value("参考|灵感|TODO|注意"))})});
  // A lower bound of 3840 with 0 as the second bound, in either dimension because the match is OR.
  add("大图 4K+", "",
      {group({rule("width", ">=", bounds(3840, 0)), rule("height", ">=", bounds(3840, 0))}, "OR")});
  add("竖图海报", "",
      {group({rule("shape", "equal", json::Value("portrait")),
              rule("tags", "union", strs({"海报", "poster", "Poster"}))})});
  add("PSD 源文件", "", {group({rule("type", "equal", json::Value("psd"))})});
  add("视频素材", "", {group({rule("type", "equal", json::Value("video"))})});
  // Two groups: the first picks inspiration tags, and the second, with boolean "FALSE", holds the
  // used or final tags.
  add("排除已用的灵感", "",
      {group({rule("tags", "union", strs({"灵感", "inspiration", "moodboard"}))}),
       group({rule("tags", "union", strs({"已使用", "final", "定稿"}))}, "OR", "FALSE")});
  add("UI 组件", "",
      {group({rule("name", "regex", json::Value("(?i)(button|icon|card|modal|form)[-_ ]?v?\\d*")),
              rule("tags", "intersection", strs({"UI", "component"})),
              rule("folderName", "regex", json::Value("^(UI|Mobile|Dashboards)"))},
             "OR", "TRUE")});
  add("备注含链接", "", {group({rule("annotation", "regex", json::Value("https?://\\S+"))})});
  add("定稿版本", "", {group({rule("name", "endWith", json::Value("(_final|_定稿|_v\\d+)"))})});
  add("大文件 > 20 MB", "", {group({rule("fileSize", ">", bounds(20, 0), "mb")})});
  add("书签 YouTube", "", {group({rule("type", "equal", json::Value("youtube"))})});
  add("评论提到修改", "", {group({rule("comments", "contain", json::Value("修改"))})});
  add("2019–2020 年份", "",
      {group({rule("name", "regex", json::Value("20(19|20)[-_.]?\\d{2}")),
              rule("annotation", "startWith", json::Value("参考"))},
             "OR")});
  add("Pexels 下载", "", {group({rule("name", "regex", json::Value("^pexels-photo-\\d+$"))})});
  add("文件名带日期", "",
      {group({rule("name", "regex", json::Value("\\d{4}-\\d{2}-\\d{2}")),
              rule("name", "regex", json::Value("_\\d{14}$"))},
             "OR")});
  add_legacy("人物 (旧版)",
             {rule("tags", "union", strs({"人物", "portrait", "人像"})),
              rule("name", "contain", json::Value("portrait"))},
             "union");
  add_legacy(
      "蓝色海报 (旧版)",
      {rule("tags", "union", strs({"海报", "poster"})), rule("color", "similar", json::Value("#6B91C9"))},
      "intersection");
  add_legacy("Pinterest 风格链接 (旧版)", {rule("url", "regex", json::Value("/pins?/\\d+"))}, std::nullopt);
}

// Writes the root metadata.json text.
std::string root_text(const Library& lib, Rng& r) {
  // Draws from r in the exact order the text is written. Changing the order of any key changes
  // every later draw.
  JsonText j;
  // A generic lambda calls itself through self, so it can walk the folder tree recursively.
  auto folder = [&](auto&& self, size_t at) -> void {
    const FolderNode& f = lib.folders[at];
    j.begin_object();
    j.key("id").str(f.id);
    j.key("name").str(f.name);
    // One folder in five gets a description naming a year from 2019 to 2024.
    j.key("description").str(r.chance(0.2) ? "收集于 " + std::to_string(2019 + r.below(6)) + " 年" : "");
    j.key("children").begin_array();
    for (size_t c : f.children) self(self, c);
    j.end_array();
    // Modification time up to 400 days before lib.now.
    j.key("modificationTime").i64(lib.now - static_cast<int64_t>(r.below(400ULL * 86400000ULL)));
    j.key("tags").begin_array();
    // 15 percent of folders get one tag from the first 40 entries of the shuffled tag list.
    if (r.chance(0.15)) j.str(lib.tags[r.below(40)]);
    j.end_array();
    const bool locked = at == lib.locked_folder;
    // Only the folder build_folders chose as locked gets a password and a hint. Every other folder
    // gets empty strings.
    j.key("password").str(locked ? "0000" : "");
    j.key("passwordTips").str(locked ? "四个零" : "");
    if (r.chance(0.3)) j.key("iconColor").str(r.pick(kFolderColors));
    if (r.chance(0.2)) j.key("icon").str("kavix:"s + r.pick(kFolderGlyphs));
    if (r.chance(0.15)) {
      j.key("orderBy").str(r.chance(0.5) ? "NAME" : "MTIME");
      j.key("sortIncrease").boolean(r.chance(0.5));
    }
    j.end_object();
  };
  auto rules = [&](const std::vector<RuleSpec>& rs) {
    j.begin_array();
    for (const auto& ru : rs) {
      j.begin_object();
      j.key("property").str(ru.property);
      j.key("method").str(ru.method);
      j.key("value").value(ru.value);
      if (ru.unit) j.key("unit").str(*ru.unit);
      j.end_object();
    }
    j.end_array();
  };
  auto smart = [&](auto&& self, size_t at) -> void {
    const SmartSpec& s = lib.smart[at];
    j.begin_object();
    j.key("id").str(s.id);
    j.key("name").str(s.name);
    j.key("description").str(s.description);
    j.key("modificationTime").i64(lib.now - static_cast<int64_t>(r.below(200ULL * 86400000ULL)));
    // Legacy entries write only their first group's rules and leave out match and boolean.
    if (s.legacy) {
      j.key("rules");
      rules(s.groups.front().rules);
      if (s.set) j.key("set").str(*s.set);
    } else {
      j.key("conditions").begin_array();
      for (const auto& g : s.groups) {
        j.begin_object();
        j.key("rules");
        rules(g.rules);
        j.key("match").str(g.match);
        if (g.boolean) j.key("boolean").str(*g.boolean);
        j.end_object();
      }
      j.end_array();
    }
    j.key("children").begin_array();
    for (size_t c : s.children) self(self, c);
    j.end_array();
    if (s.parent) j.key("parent").str(lib.smart[*s.parent].id);
    if (r.chance(0.3)) {
      j.key("orderBy").str(r.chance(0.5) ? "MTIME" : "NAME");
      j.key("sortIncrease").boolean(r.chance(0.5));
    }
    // A stale count, as other writers leave it; the program counts for itself.
    j.key("imageCount").i64(static_cast<int64_t>(r.below(5000)));
    j.end_object();
  };

  j.begin_object();
  j.key("folders").begin_array();
  for (size_t t : lib.top_folders) folder(folder, t);
  j.end_array();
  j.key("smartFolders").begin_array();
  for (size_t t : lib.top_smart) smart(smart, t);
  j.end_array();
  j.key("quickAccess").begin_array();
  // Expects at least three top folders and at least four top-level smart folders. build_folders
  // and build_smart_folders make more than that.
  const std::pair<const char*, std::string> quick[] = {{"folder", lib.folders[lib.top_folders[0]].id},
                                                       {"smartFolder", lib.smart[lib.top_smart[0]].id},
                                                       {"folder", lib.folders[lib.folders.size() - 1].id},
                                                       {"smartFolder", lib.smart[lib.top_smart[3]].id},
                                                       {"folder", lib.folders[lib.top_folders[2]].id}};
  for (const auto& [type, id] : quick) {
    j.begin_object();
    j.key("type").str(type);
    j.key("id").str(id);
    j.end_object();
  }
  j.end_array();
  j.key("tagsGroups").begin_array();
  const char* group_names[] = {"风格 Style", "用途", "Colors", "状态", "题材", "Clients"};
  for (size_t g = 0; g < std::size(group_names); ++g) {
    j.begin_object();
    j.key("id").str(node_id(r));
    j.key("name").str(group_names[g]);
    // Groups 2 and 5 get no color key.
    if (g % 3 != 2) j.key("color").str(kFolderColors[g]);
    j.key("tags").begin_array();
    const int n = r.range(4, 12);
    // Four to twelve tags drawn from the whole list, so a group can name the same tag twice.
    for (int t = 0; t < n; ++t) j.str(lib.tags[r.below(lib.tags.size())]);
    j.end_array();
    j.key("description").str(g == 0 ? "视觉风格相关的标签" : "");
    j.end_object();
  }
  j.end_array();
  j.key("modificationTime").i64(lib.now);
  j.key("applicationVersion").str("4.0.0");
  j.end_object();
  return std::move(j.text);
}

// History holds 40 picks that lean towards the front of the tag list, and starred holds 10 picks
// from its first 30. Both lists may repeat a tag.
std::string tags_text(const Library& lib, Rng& r) {
  JsonText j;
  j.begin_object();
  j.key("historyTags").begin_array();
  for (int i = 0; i < 40; ++i) j.str(lib.tags[r.skewed(lib.tags.size(), 1.5)]);
  j.end_array();
  j.key("starredTags").begin_array();
  for (int i = 0; i < 10; ++i) j.str(lib.tags[r.below(30)]);
  j.end_array();
  j.end_object();
  return std::move(j.text);
}

// ---- pictures

using Rgb = std::array<uint8_t, 3>;

Rgb hsv(double h, double s, double v) {
  // Brings h into [0, 6) sectors of 60 degrees. For example, hsv(120, 1, 1) gives sector 2, c = 1
  // and x = 0, so the colour is (0, 255, 0).
  h = std::fmod(h < 0 ? h + 360 : h, 360.0) / 60.0;
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
  double rr = 0, gg = 0, bb = 0;
  switch (static_cast<int>(h)) {
    case 0:
      rr = c, gg = x;
      break;
    case 1:
      rr = x, gg = c;
      break;
    case 2:
      gg = c, bb = x;
      break;
    case 3:
      gg = x, bb = c;
      break;
    case 4:
      rr = x, bb = c;
      break;
    default:
      rr = c, bb = x;
      break;
  }
  // Adds m, scales to 0..255, rounds and clamps each channel.
  auto byte = [&](double f) { return static_cast<uint8_t>(std::clamp((f + m) * 255.0 + 0.5, 0.0, 255.0)); };
  return {byte(rr), byte(gg), byte(bb)};
}

struct Shape {
  bool ellipse = true;
  double cx = 0, cy = 0, rx = 0, ry = 0;  // centre in [0,1] of each side; radii in units of the short side
  // Index into Scene::colors. make_scene never uses 0 or 1, which belong to the gradient.
  size_t color = 0;
  // Largest blend weight for the shape. make_scene picks 0.6 to 1.
  double alpha = 1;
};

// An abstract picture: a two-colour gradient and a few shapes in the palette's colours.
struct Scene {
  // Entries 0 and 1 are the two gradient ends. The rest colour the shapes.
  std::vector<Rgb> colors;
  // Unit vector giving the direction of the gradient.
  double dx = 0, dy = 1;
  std::vector<Shape> shapes;
};

// Picks 5 to 9 colours around one base hue, spread by plus or minus 35 degrees, with a quarter of
// them on the opposite hue. Gray scenes use equal channels instead.
Scene make_scene(Rng& r, bool gray) {
  Scene s;
  const int k = r.range(5, 9);
  const double hue = r.unit() * 360;
  for (int i = 0; i < k; ++i) {
    if (gray) {
      const auto g = static_cast<uint8_t>(r.range(20, 240));
      s.colors.push_back({g, g, g});
    } else {
      const double h = hue + (r.chance(0.25) ? 180 : 0) + (r.unit() - 0.5) * 70;
      s.colors.push_back(hsv(h, 0.15 + r.unit() * 0.8, 0.25 + r.unit() * 0.73));
    }
  }
  const double a = r.unit() * 6.283185307179586;
  s.dx = std::cos(a);
  s.dy = std::sin(a);
  // At least one shape per colour, so every palette colour shows in the picture.
  const int n = std::max(r.range(3, 7), k - 2);
  for (int i = 0; i < n; ++i) {
    Shape sh;
    sh.ellipse = r.chance(0.6);
    sh.cx = r.unit();
    sh.cy = r.unit();
    sh.rx = 0.08 + r.unit() * 0.35;
    // Half of the ellipses are circles.
    sh.ry = sh.ellipse && r.chance(0.5) ? sh.rx : 0.08 + r.unit() * 0.35;
    sh.color = 2 + static_cast<size_t>(i) % static_cast<size_t>(k - 2);
    sh.alpha = 0.6 + r.unit() * 0.4;
    s.shapes.push_back(sh);
  }
  return s;
}

// Each pixel starts from the gradient and blends every shape over it in order, so later shapes
// cover earlier ones.
std::vector<uint8_t> render(const Scene& s, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  const double side = std::min(w, h);
  // Pixel boxes around each shape: most pixels skip most shapes.
  struct Box {
    // The box reaches one pixel past the shape's radii to leave room for the soft edge.
    double x0, x1, y0, y1;
  };
  std::vector<Box> boxes;
  for (const Shape& sh : s.shapes)
    boxes.push_back({sh.cx * w - sh.rx * side - 1, sh.cx * w + sh.rx * side + 1, sh.cy * h - sh.ry * side - 1,
                     sh.cy * h + sh.ry * side + 1});
  const Rgb& c0 = s.colors[0];
  const Rgb& c1 = s.colors[1];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w - 0.5, v = (y + 0.5) / h - 0.5;
      // t is the pixel's position along the gradient direction, stretched by 1.2 and clamped, so
      // the ends of the picture show pure c0 and c1.
      const double t = std::clamp((u * s.dx + v * s.dy) * 1.2 + 0.5, 0.0, 1.0);
      double rgb[3];
      for (int c = 0; c < 3; ++c)
        rgb[c] = c0[static_cast<size_t>(c)] * (1 - t) + c1[static_cast<size_t>(c)] * t;
      for (size_t i = 0; i < s.shapes.size(); ++i) {
        const Shape& sh = s.shapes[i];
        const Box& b = boxes[i];
        if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) continue;
        const double ex = (x + 0.5 - sh.cx * w) / (sh.rx * side), ey = (y + 0.5 - sh.cy * h) / (sh.ry * side);
        // Distance past the edge in pixels gives a one-pixel soft border.
        double cover;
        if (sh.ellipse) {
          const double d = std::sqrt(ex * ex + ey * ey);
          // Pixels inside the edge, measured along the radius. For example, with rx * side = 100
          // and d = 0.995 the cover is 0.5, half a pixel inside.
          cover = (1 - d) * sh.rx * side;
        } else {
          // Rectangles use the larger axis distance, scaled by the shorter radius, which gives
          // straight edges.
          cover = (1 - std::max(std::fabs(ex), std::fabs(ey))) * std::min(sh.rx, sh.ry) * side;
        }
        cover = std::clamp(cover, 0.0, 1.0) * sh.alpha;
        if (cover <= 0) continue;
        const Rgb& col = s.colors[sh.color];
        for (int c = 0; c < 3; ++c) rgb[c] += (col[static_cast<size_t>(c)] - rgb[c]) * cover;
      }
      uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(rgb[c] + 0.5, 0.0, 255.0));
    }
  }
  return px;
}

// libpng is called twice: a null buffer first reports the size needed, then the same call fills a
// string of that size.
std::string encode_png(const std::vector<uint8_t>& rgb, int w, int h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr))
    die(std::string("PNG encoding failed: ") + img.message);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr))
    die(std::string("PNG encoding failed: ") + img.message);
  // Trims to the number of bytes the second call actually wrote.
  out.resize(size);
  png_image_free(&img);
  return out;
}

// libjpeg's default error handler ends the process, which is what a generator
// wants for an encoder fault on bytes it made itself.
std::string encode_jpeg(const std::vector<uint8_t>& rgb, int w, int h, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long len = 0;
  // jpeg_mem_dest allocates mem and sets len as compression goes on. The buffer is freed with free
  // after the compressor is destroyed.
  jpeg_mem_dest(&c, &mem, &len);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Rows are fed one at a time. The const_cast is there only because libjpeg's row type is not
  // const.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * static_cast<size_t>(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before the library buffer is released.
  std::string out(reinterpret_cast<const char*>(mem), len);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// Shares of the picture nearest to each palette colour, in percent, largest first.
std::vector<records::PaletteColor> measure_palette(const Scene& s, const std::vector<uint8_t>& rgb) {
  std::vector<uint64_t> count(s.colors.size());
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    size_t best = 0;
    int best_d = 1 << 30;
    for (size_t c = 0; c < s.colors.size(); ++c) {
      const int dr = rgb[i] - s.colors[c][0], dg = rgb[i + 1] - s.colors[c][1],
                db = rgb[i + 2] - s.colors[c][2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_d) best_d = d, best = c;
    }
    ++count[best];
  }
  std::vector<size_t> order(s.colors.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  // Sorts by count from largest, then by index, so equal counts always come out in the same order.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return count[a] != count[b] ? count[a] > count[b] : a < b; });
  const double total = static_cast<double>(rgb.size() / 3);
  std::vector<records::PaletteColor> out;
  for (size_t c : order) {
    if (count[c] == 0) continue;
    // Percent rounded to two decimals. For example, 1234 of 4800 pixels gives 25.71. Colours that
    // no pixel chose are skipped above.
    const double ratio = std::round(static_cast<double>(count[c]) / total * 10000) / 100;
    out.push_back({{s.colors[c][0], s.colors[c][1], s.colors[c][2]}, ratio});
  }
  return out;
}

// Gives random weights, sorts them from largest, and assigns them in colour order, so the gradient
// colours get the largest shares. Rounding can leave the total slightly off 100.
std::vector<records::PaletteColor> made_up_palette(const Scene& s, Rng& r) {
  std::vector<double> w;
  double sum = 0;
  for (size_t i = 0; i < s.colors.size(); ++i) {
    w.push_back(std::pow(r.unit(), 1.6) + 0.01);
    sum += w.back();
  }
  std::sort(w.begin(), w.end(), std::greater<>());
  std::vector<records::PaletteColor> out;
  for (size_t i = 0; i < s.colors.size(); ++i)
    out.push_back({{s.colors[i][0], s.colors[i][1], s.colors[i][2]}, std::round(w[i] / sum * 10000) / 100});
  return out;
}

// Tiny real pictures that every placeholder item shares.
struct StandIns {
  // Entry v of png and jpg is the same 16 by 12 scene in both formats.
  std::vector<std::string> png, jpg;
};

// Uses its own generator derived from the seed, so the library's r is not advanced. The twelfth
// scene is gray.
StandIns make_stand_ins(uint64_t seed) {
  StandIns out;
  Rng r(mix64(seed ^ 0x5157A7D1ULL));
  for (int i = 0; i < 12; ++i) {
    const Scene s = make_scene(r, i == 11);
    const auto px = render(s, 16, 12);
    out.png.push_back(encode_png(px, 16, 12));
    out.jpg.push_back(encode_jpeg(px, 16, 12, 80));
  }
  return out;
}

// ---- items

struct Dims {
  uint32_t w, h;
};
// Photo-like sizes in both orientations, used when the item is not a PNG or screenshot.
constexpr Dims kPhoto[] = {{6000, 4000}, {4032, 3024}, {3024, 4032}, {5472, 3648}, {1920, 1080},
                           {1080, 1350}, {2048, 1365}, {1600, 2400}, {4000, 6000}, {3000, 3000}};
constexpr Dims kScreen[] = {{2880, 1800}, {1440, 900},  {750, 1334},  {1170, 2532}, {512, 512},
                            {1024, 1024}, {1920, 1080}, {3840, 2160}, {800, 600},   {1280, 720}};

// Shares of the 100 kinds: 18 camera names, 10 screenshots, 8 photo-site names, 34 names led by
// Chinese words and 30 led by English words. photo and screen report the first two kinds.
std::string make_name(Rng& r, int64_t t, bool& photo, bool& screen) {
  const Civil c = civil(t);
  photo = screen = false;
  const uint64_t kind = r.below(100);
  if (kind < 18) {
    photo = true;
    static constexpr const char* kCam[] = {"IMG_", "DSC", "DSCF", "P", "IMG_"};
    // kind % 5 == 1 selects "DSC", which gets five digits. The others get four. For example, 37
    // becomes "0037".
    const int n = kind % 5 == 1 ? 5 : 4;
    std::string num = std::to_string(r.below(n == 5 ? 100000 : 10000));
    num.insert(0, static_cast<size_t>(n) - std::min(num.size(), static_cast<size_t>(n)), '0');
    return kCam[kind % 5] + num;
  }
  if (kind < 28) {
    screen = true;
    // The date comes from the time passed in, so screenshot names agree with the item's import
    // time.
    const std::string date = std::to_string(c.y) + "-" + two(c.m) + "-" + two(c.d);
    switch (kind % 3) {
      case 0:
        return "Screenshot " + date + " at " + two(c.hh) + "." + two(c.mm) + "." + two(c.ss);
      case 1:
        return "屏幕截图 " + date + " " + two(c.hh) + two(c.mm) + two(c.ss);
      default:
        return "微信图片_" + std::to_string(c.y) + two(c.m) + two(c.d) + two(c.hh) + two(c.mm) + two(c.ss);
    }
  }
  // Numbers from 100000 to 9099999.
  if (kind < 36) return "pexels-photo-" + std::to_string(100000 + r.below(9000000));
  if (kind < 70) {
    std::string s = r.pick(kWordsZh);
    if (r.chance(0.5)) s += r.pick(kWordsZh);
    if (r.chance(0.4)) s += "_"s + r.pick(kWordsEn);
    if (r.chance(0.3)) s += "_" + std::to_string(r.below(200));
    return s + r.pick(kSuffixes);
  }
  std::string s = r.pick(kWordsEn);
  s += r.chance(0.5) ? "-" : " ";
  s += r.pick(kWordsEn);
  if (r.chance(0.5)) s += "-" + two(static_cast<int>(r.below(100)));
  if (r.chance(0.01)) s += " \"alt\"";  // quotes need escaping in the record
  return s + r.pick(kSuffixes);
}

std::string sentence(Rng& r) {
  std::string s = r.pick(kSentences);
  if (r.chance(0.4)) s += "，"s + r.pick(kSentences);
  return s + "。";
}

struct Written {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t trashed = 0;
};

// Retries interrupted writes and keeps going after short writes. Any failure, including a failing
// close, ends the program through die.
void write_file(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path + ": " + std::strerror(errno));
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("cannot write " + path + ": " + std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) die("cannot write " + path + ": " + std::strerror(errno));
}

// A folder that already exists is accepted, so calling this twice on the same path is harmless.
void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    die("cannot create " + path + ": " + std::strerror(errno));
}

void make_item(const Library& lib, const StandIns& stand, const std::string& images_dir, uint64_t index,
               uint64_t count, bool images, Written& w) {
  // Every draw for an item comes from a generator seeded by the library seed and the item's index.
  // The item's bytes therefore do not depend on which job makes it or when.
  Rng r(mix64(lib.seed * 0x9E3779B97F4A7C15ULL + index));
  records::ItemMeta m;
  m.id = item_id(index, lib.seed);

  // Imported steadily over five years, newest last.
  constexpr int64_t kStart = 1546300800000;  // 2019-01-01
  const int64_t span = lib.now - kStart - 86400000LL * 10;
  // Item index i falls in the i-th slice of the span, ten days short of now. For example, with
  // count 4, index 2 and a unit draw of 0.5, added is kStart + span * 0.625.
  const int64_t added =
      kStart + static_cast<int64_t>(static_cast<double>(span) * (static_cast<double>(index) + r.unit()) /
                                    static_cast<double>(count));

  bool photo = false, screen = false;
  // The name's time lies up to 60 days before the import.
  m.name = make_name(r, added - static_cast<int64_t>(r.below(86400000ULL * 60)), photo, screen);

  // Type, dimensions and a plausible size.
  const uint64_t t = r.below(100);
  if (images) {
    // With images only jpg and png occur, because those are the only formats the encoders here
    // write.
    m.ext = photo || (!screen && t < 55) ? "jpg" : "png";
  } else if (photo) {
    m.ext = t < 4 ? "dng" : "jpg";
  } else if (screen) {
    m.ext = "png";
  } else {
    m.ext = t < 45   ? "jpg"
            : t < 75 ? "png"
            : t < 81 ? "webp"
            : t < 85 ? "gif"
            : t < 89 ? "psd"
            : t < 92 ? "mp4"
            : t < 94 ? "svg"
            : t < 96 ? "url"
            : t < 98 ? "jpeg"
                     : "pdf";
  }
  const Dims d = screen || m.ext == "png" ? r.pick(kScreen) : r.pick(kPhoto);
  m.width = d.w;
  m.height = d.h;
  const double px = static_cast<double>(d.w) * d.h;
  // Assumed bytes per pixel, used to make a plausible file size from the dimensions.
  double bpp = 0.35;
  if (m.ext == "png")
    bpp = 1.1;
  else if (m.ext == "psd")
    bpp = 5.0;
  else if (m.ext == "dng")
    bpp = 2.2;
  else if (m.ext == "webp")
    bpp = 0.2;
  else if (m.ext == "gif")
    bpp = 0.8;
  if (m.ext == "svg") {
    // SVGs get a square size from a short list.
    m.width = m.height = static_cast<uint32_t>(r.pick({24, 48, 64, 512}));
  }
  // Between 3 and 183 seconds, rounded to the millisecond.
  if (m.ext == "mp4") m.duration = std::round((3 + r.unit() * 180) * 1000) / 1000;
  if (m.ext == "url") {
    static constexpr const char* kMedia[] = {"youtube", "bilibili", "vimeo", "web"};
    const char* medium = r.pick(kMedia);
    // A "web" link leaves medium unset.
    if (std::string_view(medium) != "web") m.medium = medium;
  }
  int pic_w = 0, pic_h = 0;
  if (images) {
    // Small real pictures with the shape of the made-up dimensions.
    const double scale = static_cast<double>(480 + r.below(481)) / std::max(m.width, m.height);
    pic_w = std::max(1, static_cast<int>(std::lround(m.width * scale)));
    pic_h = std::max(1, static_cast<int>(std::lround(m.height * scale)));
    m.width = static_cast<uint32_t>(pic_w);
    m.height = static_cast<uint32_t>(pic_h);
  }
  // When images are written, m.size is replaced later by the real size of the encoded main file.
  m.size = m.ext == "mp4"   ? static_cast<uint64_t>(*m.duration * 1.2e6)
           : m.ext == "svg" ? 1000 + r.below(40000)
           : m.ext == "url" ? 100 + r.below(100)
           : m.ext == "pdf" ? 200000 + r.below(30000000)
                            : static_cast<uint64_t>(px * bpp * (0.6 + r.unit() * 0.8));

  // Tags: most items a few, common tags far more often than rare ones.
  const uint64_t ntags = r.chance(0.12) ? 0 : 1 + r.below(r.chance(0.2) ? 12 : 5);
  for (uint64_t i = 0; i < ntags; ++i) {
    const std::string& tag = lib.tags[r.skewed(lib.tags.size())];
    if (std::find(m.tags.begin(), m.tags.end(), tag) == m.tags.end()) m.tags.push_back(tag);
  }
  // A quarter of items are in no folder. The rest get one, or up to three for a fifth of them.
  // Folder ids lean towards the first folders made.
  const uint64_t nfolders = r.chance(0.25) ? 0 : 1 + r.below(r.chance(0.2) ? 3 : 1);
  for (uint64_t i = 0; i < nfolders; ++i) {
    const std::string& id = lib.folders[r.skewed(lib.folders.size(), 1.4)].id;
    if (std::find(m.folders.begin(), m.folders.end(), id) == m.folders.end()) m.folders.push_back(id);
  }

  // Every "url" item gets a URL, which its main file then holds. Other items get one 60 percent of
  // the time.
  if (m.ext == "url" || r.chance(0.6)) {
    m.url = r.pick(kHosts) + std::to_string(100000 + r.below(90000000));
    if (r.chance(0.3)) m.url += "/" + std::string(r.pick(kWordsEn));
    if (r.chance(0.1)) m.url += "?utm_source=share&lang=zh-CN";
    if (r.chance(0.4))
      m.sourceImageUrl = "https://cdn.example.net/img/" + hex_upper(r.next(), 16) + "." + m.ext;
  }
  if (r.chance(0.3)) m.annotation = sentence(r);

  m.modificationTime = added;
  // Seven in ten items keep lastModified equal to the import time. The rest move it up to 90 days
  // later.
  m.lastModified = r.chance(0.7) ? added : added + static_cast<int64_t>(r.below(86400000ULL * 90));
  if (r.chance(0.85)) {
    m.btime = added - static_cast<int64_t>(r.below(86400000ULL * 400));
    // btime falls up to 400 days before the import, and mtime up to 30 days after btime.
    m.mtime = *m.btime + static_cast<int64_t>(r.below(86400000ULL * 30));
  }
  if (r.chance(1.0 / 3)) m.star = static_cast<uint32_t>(r.range(1, 5));
  if (r.chance(0.02)) m.pinned = true;
  if (r.chance(0.1)) m.noThumbnail = false;
  // Stored as a JSON number value, 1 or 6.
  if (m.ext == "jpg" && r.chance(0.05)) m.orientation = json::Value(r.chance(0.5) ? 1 : 6);
  if (photo && r.chance(0.4)) {
    json::Object raw;
    raw.insert_or_assign("camera", json::Value(r.pick(kCameras)));
    raw.insert_or_assign("isoSpeed", json::Value(r.pick({100, 200, 400, 800, 3200})));
    raw.insert_or_assign("aperture", json::Value(r.pick({1.8, 2.8, 4.0, 5.6, 8.0})));
    raw.insert_or_assign("focalLength", json::Value(r.pick({24, 35, 50, 85, 135})));
    raw.insert_or_assign("shutter", json::Value(r.pick({0.001, 0.004, 0.0125, 0.033, 0.5})));
    // Falls back to the import time when the item has no btime.
    raw.insert_or_assign("timestamp", json::Value(m.btime.value_or(added)));
    m.rawMetas = json::Value(std::move(raw));
  }
  if (r.chance(0.05)) {
    const int n = r.range(1, 3);
    for (int i = 0; i < n; ++i) {
      records::ItemComment c;
      c.id = hex_upper(r.next(), 13);
      c.annotation = r.pick(kCommentTexts);
      if (r.chance(0.7)) {
        // The comment rectangle starts within the first 70 percent of each side and spans 5 to 25
        // percent of it.
        const double x = std::round(r.unit() * m.width * 0.7), y = std::round(r.unit() * m.height * 0.7);
        c.rect = records::CommentRect{x, y, std::round(m.width * (0.05 + r.unit() * 0.2)),
                                      std::round(m.height * (0.05 + r.unit() * 0.2))};
      }
      c.set_extra("lastModified", json::Value(added + static_cast<int64_t>(r.below(86400000ULL * 10))));
      m.comments.push_back(std::move(c));
    }
  }
  // 3 percent are in the trash, with deletedTime after lastModified. verify checks that the flag
  // and the time agree.
  if (r.chance(0.03)) {
    m.isDeleted = true;
    m.deletedTime = m.lastModified + static_cast<int64_t>(r.below(86400000ULL * 30));
    ++w.trashed;
  }
  // Keys from other writers: they must survive every rewrite.
  if (r.chance(0.08)) {
    switch (r.below(4)) {
      case 0:
        m.set_extra("importedFrom", json::Value("browser-extension"));
        break;
      case 1: {
        json::Object o;
        o.insert_or_assign("client", json::Value(r.pick({"客户 A", "Studio North", "内部"})));
        o.insert_or_assign("round", json::Value(r.range(1, 4)));
        m.set_extra("customFields", json::Value(std::move(o)));
        break;
      }
      case 2:
        m.set_extra("legacyRank", json::Value(nullptr));
        break;
      default:
        m.set_extra("reviewState", json::Value(r.chance(0.5) ? "approved" : "pending"));
        break;
    }
  }

  // Picture and palette. The scene also colours the stand-in thumbnails.
  const bool gray = r.chance(0.07);
  // The scene is drawn after every other choice for the item, so adding a draw above changes the
  // picture too.
  const Scene scene = make_scene(r, gray);
  std::string main_bytes, thumb_bytes;
  if (images) {
    const int w = pic_w, h = pic_h;
    const auto px = render(scene, w, h);
    main_bytes = m.ext == "jpg" ? encode_jpeg(px, w, h, 85) : encode_png(px, w, h);
    // The thumbnail's longer side is at most 240 pixels. Smaller pictures are kept at their own
    // size, never enlarged.
    const double tscale = std::min(1.0, 240.0 / std::max(w, h));
    const int tw = std::max(1, static_cast<int>(std::lround(w * tscale)));
    const int th = std::max(1, static_cast<int>(std::lround(h * tscale)));
    const auto tpx = render(scene, tw, th);
    thumb_bytes = encode_png(tpx, tw, th);
    m.size = main_bytes.size();
    // The palette is measured on the thumbnail's pixels, which keeps the counting loop small.
    m.palettes = measure_palette(scene, tpx);
  } else {
    m.palettes = made_up_palette(scene, r);
    // The same index v is used for thumbnail and main file, so the two show one scene.
    const size_t v = r.below(stand.png.size());
    thumb_bytes = stand.png[v];
    if (m.ext == "jpg" || m.ext == "jpeg")
      main_bytes = stand.jpg[v];
    else if (m.ext == "png")
      main_bytes = stand.png[v];
    else if (m.ext == "url")
      main_bytes = "[InternetShortcut]\r\nURL=" + m.url + "\r\n";
    else
      main_bytes = "stand-in " + m.ext + " file\n";
  }
  // These types keep at most five palette colours.
  if (m.ext == "url" || m.ext == "mp4" || m.ext == "pdf")
    m.palettes.resize(std::min<size_t>(m.palettes.size(), 5));

  std::string meta;
  meta.reserve(1500);
  // The record is serialised once. verify later requires that writing it back gives exactly these
  // bytes.
  records::ser_item_meta_json(m, meta);

  // The item folder is named after the item id, which verify checks.
  const std::string dir = images_dir + "/" + m.id + ".info";
  make_dir(dir);
  write_file(dir + "/metadata.json", meta);
  write_file(dir + "/" + m.name + "." + m.ext, main_bytes);
  write_file(dir + "/" + m.name + "_thumbnail.png", thumb_bytes);
  w.files += 3;
  w.bytes += meta.size() + main_bytes.size() + thumb_bytes.size();
}

// ---- helpers for both modes

std::optional<uint64_t> parse_u64(std::string_view s) {
  // The whole text must be a decimal number, so "12x", an empty string and values too large for 64
  // bits are all refused.
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Workers take batches from a shared counter until it passes count. fn receives the worker index
// j, so it can write per-job state without locking.
template <class Fn>
void run_parallel(uint64_t count, unsigned jobs, Fn&& fn) {
  // Small batches keep the atomic cheap; small runs still spread over all jobs.
  const uint64_t batch = std::clamp<uint64_t>(count / (uint64_t{jobs} * 16), 1, 64);
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j) {
    pool.emplace_back([&, j] {
      for (;;) {
        const uint64_t begin = next.fetch_add(batch);
        // The counter can run past count. A worker whose batch starts beyond it simply ends.
        if (begin >= count) return;
        const uint64_t end = std::min(count, begin + batch);
        for (uint64_t i = begin; i < end; ++i) fn(j, i);
      }
    });
  }
  for (auto& t : pool) t.join();
}

// Reads the whole file, retrying interrupted reads. nullopt means it could not be opened or read.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// stat follows symbolic links, so a link to a regular file also counts.
bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- generate

int generate(const std::string& out, uint64_t count, bool images, uint64_t seed, unsigned jobs) {
  const auto t0 = std::chrono::steady_clock::now();
  // An existing folder must be empty, apart from its "." and ".." entries. If opendir fails, the
  // folder is created below.
  if (DIR* d = ::opendir(out.c_str())) {
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    }
    ::closedir(d);
    if (!empty) die(out + " is not empty; give a new folder");
  }
  make_dir(out);
  make_dir(out + "/backup");
  const std::string images_dir = out + "/images";
  make_dir(images_dir);

  Library lib;
  lib.seed = seed;
  lib.now = 1717200000000 + static_cast<int64_t>(seed % 1000) * 1000;  // fixed, so runs repeat byte for byte
  // r is used for the tag shuffle, folders, smart folders, root text and tags text, in that order,
  // so all of these follow from the seed.
  Rng r(mix64(seed));
  for (const char* t : kTagsZh) lib.tags.emplace_back(t);
  for (const char* t : kTagsEn) lib.tags.emplace_back(t);
  for (const char* t : kTagsCase) lib.tags.emplace_back(t);
  for (int y = 2016; y <= 2024; ++y) lib.tags.push_back(std::to_string(y));
  // Shuffles the whole list. Items and the tag lists pick towards the front, so whatever lands
  // first becomes common.
  for (size_t i = lib.tags.size(); i > 1; --i) std::swap(lib.tags[i - 1], lib.tags[r.below(i)]);
  build_folders(lib, r);
  build_smart_folders(lib, r);

  const std::string root = root_text(lib, r);
  write_file(out + "/metadata.json", root);
  // The backup is a byte-for-byte copy of the root file.
  write_file(out + "/backup/metadata.json", root);
  const std::string tags = tags_text(lib, r);
  write_file(out + "/tags.json", tags);

  // With images, make_item never reads the tiny pictures, so they are not made.
  const StandIns stand = images ? StandIns{} : make_stand_ins(seed);
  std::vector<Written> per_job(jobs);
  // per_job is indexed by worker, so each thread adds only to its own tally.
  run_parallel(count, jobs, [&](unsigned j, uint64_t i) {
    make_item(lib, stand, images_dir, i, count, images, per_job[j]);
  });

  Written total;
  total.files = 4;
  total.bytes = root.size() * 2 + tags.size();
  for (const auto& w : per_job) {
    total.files += w.files;
    total.bytes += w.bytes;
    total.trashed += w.trashed;
  }
  const double secs = seconds_since(t0);
  std::printf("genlib: %s: %llu items (%llu in the trash), %zu folders, %zu smart folders, %zu tags\n",
              out.c_str(), static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(total.trashed), lib.folders.size(), lib.smart.size(),
              lib.tags.size());
  std::printf("genlib: %llu files, %.1f MB of content, %.2f s (%.0f items/s) on %u jobs%s\n",
              static_cast<unsigned long long>(total.files), static_cast<double>(total.bytes) / 1e6, secs,
              static_cast<double>(count) / std::max(secs, 1e-9), jobs, images ? ", with images" : "");
  return 0;
}

// ---- verify

void count_folders(const std::vector<records::Folder>& fs, std::set<std::string>& ids) {
  for (const auto& f : fs) {
    ids.insert(f.id);
    count_folders(f.children, ids);
  }
}

struct SmartTally {
  size_t folders = 0, rules = 0, patterns = 0, empty = 0;
};
void count_smart(const std::vector<records::SmartFolder>& ss, SmartTally& t) {
  for (const auto& s : ss) {
    ++t.folders;
    if (s.conditions.empty()) ++t.empty;
    for (const auto& c : s.conditions) {
      for (const auto& ru : c.rules) {
        ++t.rules;
        if (ru.method == "regex" || ru.method == "startWith" || ru.method == "endWith") ++t.patterns;
      }
    }
    count_smart(s.children, t);
  }
}

// Job threads report problems through the mutex. The list is sorted only at the end, so thread
// timing does not change the report.
int verify(const std::string& dir, unsigned jobs) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  std::mutex mu;
  auto problem = [&](std::string msg) {
    std::lock_guard lock(mu);
    problems.push_back(std::move(msg));
  };

  std::set<std::string> folder_ids;
  SmartTally smart;
  // Both the root file and its backup are parsed. Folder ids and smart folder counts come from the
  // first one that parses.
  for (const char* name : {"metadata.json", "backup/metadata.json"}) {
    const auto bytes = read_file(dir + "/" + name);
    if (!bytes) die("cannot read " + dir + "/" + name);
    auto root = records::root_metadata_from_bytes(*bytes);
    if (!root) {
      problem(std::string(name) + ": " + root.error().display());
      continue;
    }
    if (records::is_blank_text(root->applicationVersion))
      problem(std::string(name) + ": blank applicationVersion");
    if (folder_ids.empty()) {
      count_folders(root->folders, folder_ids);
      count_smart(root->smartFolders, smart);
    }
  }
  size_t history = 0, starred = 0;
  if (const auto text = read_file(dir + "/tags.json")) {
    auto tags = records::tags_file_from_text(*text);
    if (!tags)
      problem("tags.json: " + tags.error().display());
    else
      history = tags->historyTags.size(), starred = tags->starredTags.size();
  } else {
    problem("tags.json is missing");
  }

  std::vector<std::string> names;
  const std::string images_dir = dir + "/images";
  DIR* d = ::opendir(images_dir.c_str());
  if (!d) die("cannot list " + images_dir);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    // Item folders are 13 id characters plus ".info", 18 in all. Any other entry is reported as a
    // problem.
    if (n.size() == 18 && n.ends_with(".info"))
      names.emplace_back(n);
    else if (n != "." && n != "..")
      problem("unexpected entry images/" + std::string(n));
  }
  ::closedir(d);
  // Sorted so that the index i in the parallel loop always names the same folder.
  std::sort(names.begin(), names.end());

  std::atomic<uint64_t> trashed{0}, starred_items{0}, tagged{0}, extras{0}, bytes_read{0};
  run_parallel(names.size(), jobs, [&](unsigned, uint64_t i) {
    const std::string item_dir = images_dir + "/" + names[i];
    const auto bytes = read_file(item_dir + "/metadata.json");
    // return ends this item's check early. problem returns nothing, so the lambda still returns
    // void.
    if (!bytes) return problem(names[i] + ": no metadata.json");
    bytes_read += bytes->size();
    auto meta = records::parse_item_meta_file(*bytes);
    if (!meta) return problem(names[i] + ": " + meta.error().display());
    const auto& m = *meta;
    if (m.id + ".info" != names[i]) problem(names[i] + ": id " + m.id + " does not name its folder");
    if (!is_file(item_dir + "/" + m.name + "." + m.ext)) problem(names[i] + ": main file missing");
    if (!is_file(item_dir + "/" + m.name + "_thumbnail.png")) problem(names[i] + ": thumbnail missing");
    for (const auto& f : m.folders) {
      if (!folder_ids.contains(f)) problem(names[i] + ": unknown folder " + f);
    }
    if (m.isDeleted != m.deletedTime.has_value()) problem(names[i] + ": trash flag and deletedTime disagree");
    std::string again;
    records::ser_item_meta_json(m, again);
    // The record parsed from disk is written again and must equal the file's bytes exactly.
    if (again != *bytes) problem(names[i] + ": record does not write back byte for byte");
    trashed += m.isDeleted;
    starred_items += m.star.has_value();
    tagged += !m.tags.empty();
    extras += !m.extra().empty();
  });

  std::printf(
      "verify: %zu folders, %zu smart folders (%zu rules, %zu pattern rules, %zu without groups), "
      "%zu history and %zu starred tags\n",
      folder_ids.size(), smart.folders, smart.rules, smart.patterns, smart.empty, history, starred);
  std::printf(
      "verify: %zu items checked (%llu in the trash, %llu rated, %llu tagged, %llu with extra keys), "
      "%.1f MB of records in %.2f s\n",
      names.size(), static_cast<unsigned long long>(trashed.load()),
      static_cast<unsigned long long>(starred_items.load()), static_cast<unsigned long long>(tagged.load()),
      static_cast<unsigned long long>(extras.load()), static_cast<double>(bytes_read.load()) / 1e6,
      seconds_since(t0));
  if (problems.empty()) {
    std::printf("verify: ok\n");
    return 0;
  }
  // All problems are counted, but only the first 20 in sorted order are printed.
  std::sort(problems.begin(), problems.end());
  for (size_t i = 0; i < std::min<size_t>(problems.size(), 20); ++i)
    std::printf("  %s\n", problems[i].c_str());
  std::printf("verify: %zu problems\n", problems.size());
  return 1;
}

// Exit status 2 sets a usage error apart from the 1 that a failed generate or verify returns.
[[noreturn]] void usage() {
  std::fputs(
      "usage: genlib OUTDIR N [--images] [--seed S] [--jobs J]\n"
      "       genlib --verify DIR [--jobs J]\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> pos;
  bool images = false, check = false;
  uint64_t seed = 1;
  // Defaults to the number of hardware threads, kept between 1 and 8. A reported 0 becomes 1.
  unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--images") {
      images = true;
    } else if (a == "--verify") {
      check = true;
    } else if (a == "--seed" || a == "--jobs") {
      if (i + 1 >= argc) usage();
      const auto v = parse_u64(argv[++i]);
      if (!v) usage();
      if (a == "--seed")
        seed = *v;
      else
        jobs = static_cast<unsigned>(std::clamp<uint64_t>(*v, 1, 256));
    } else if (a.starts_with("--")) {
      usage();
    } else {
      pos.push_back(a);
    }
  }
  if (check) {
    // Verify takes exactly one folder and refuses --images. --seed is accepted but not used in
    // this mode.
    if (pos.size() != 1 || images) usage();
    return verify(std::string(pos[0]), jobs);
  }
  if (pos.size() != 2) usage();
  const auto count = parse_u64(pos[1]);
  if (!count) usage();
  return generate(std::string(pos[0]), *count, images, seed, jobs);
}
