#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "media/mesh/scenes/scenes.hpp"

namespace kavix::media::mesh {

namespace {

constexpr std::uint64_t kMaxAttributeIndex = 1'499'999;
constexpr std::uint64_t kMaxVertexIndex = 499'999;
constexpr std::uint64_t kMaxNodeTriangles = 500'000;

struct Token {
  std::string_view text;
  bool semicolon = false;
};

// Past the deadline the tokens end as if the text did, and timed_out() says so.
class Tokens {
 public:
  Tokens(std::string_view text, ReadDeadline deadline) : text_(text), clock_(deadline) {}
  bool timed_out() const { return timed_out_; }
  // Bytes not yet scanned: what the rest of the file can still hold.
  std::size_t bytes_left() const { return text_.size() - pos_; }

  std::optional<Token> next() {
    if (peeked_) {
      const std::optional<Token> t = *peeked_;
      peeked_.reset();
      return t;
    }
    return scan();
  }
  std::optional<Token> peek() {
    if (!peeked_) peeked_ = scan();
    return *peeked_;
  }
  // Passes over the tokens up to and including the statement's ";".
  void skip_statement() {
    while (auto t = next())
      if (t->semicolon) return;
  }

 private:
  std::optional<Token> scan() {
    if (clock_.expired()) {
      timed_out_ = true;
      return std::nullopt;
    }
    for (;;) {
      while (const std::size_t w = white_space_at_front(text_.substr(pos_))) pos_ += w;
      if (pos_ >= text_.size()) return std::nullopt;
      if (text_.substr(pos_).starts_with("//")) {
        const std::size_t nl = text_.find('\n', pos_);
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
        continue;
      }
      break;
    }
    const char c = text_[pos_];
    if (c == ';') {
      ++pos_;
      return Token{";", true};
    }
    if (c == '"') {
      for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
        if (text_[i] == '\\') {
          ++i;
        } else if (text_[i] == '"') {
          const Token t{text_.substr(pos_ + 1, i - pos_ - 1)};
          pos_ = i + 1;
          return t;
        }
      }
      // An unterminated string ends the tokens.
      pos_ = text_.size();
      return std::nullopt;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ';' && white_space_at_front(text_.substr(pos_)) == 0) ++pos_;
    return Token{text_.substr(start, pos_ - start)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::optional<Token>> peeked_;
  ReadClock clock_;
  bool timed_out_ = false;
};

// Slots are kept as given, in the order read, not as arrays as long as the
// highest index: a one-value ".vt[499999]" then costs one entry, not half a
// million. A later value of an index replaces an earlier one.
struct VertexSlot {
  std::uint32_t index;
  std::array<float, 3> xyz;
};
struct EdgeSlot {
  std::uint32_t index;
  // Vertex slot numbers; one past any vertex index stands for every larger one.
  std::uint32_t from;
  std::uint32_t to;
};

struct MeshNode {
  std::vector<VertexSlot> vertices;
  std::vector<EdgeSlot> edges;
  std::vector<std::vector<std::int64_t>> faces;
  std::uint64_t triangles = 0;
};

// Slot values one file may give, over all its mesh nodes: twice the vertex
// limit and the edge index range, so a mesh and an intermediate copy fit.
constexpr std::uint64_t kMaxFileVertexSlots = 2 * (kMaxVertexIndex + 1);
constexpr std::uint64_t kMaxFileEdgeSlots = 2 * (kMaxAttributeIndex + 1);

struct FileBudget {
  std::uint64_t vertex_slots = kMaxFileVertexSlots;
  std::uint64_t edge_slots = kMaxFileEdgeSlots;
};

// Sorted by index, the last value given for an index kept.
template <class Slot>
void settle(std::vector<Slot>& slots) {
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.index < b.index; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i + 1 < slots.size() && slots[i + 1].index == slots[i].index) continue;
    slots[out++] = slots[i];
  }
  slots.resize(out);
}

// Grows by half at least, so statements that each declare much and give
// little do not copy the list every time.
template <class Slot>
void make_room(std::vector<Slot>& slots, std::uint64_t more) {
  if (slots.capacity() - slots.size() >= more) return;
  slots.reserve(std::max(slots.size() + static_cast<std::size_t>(more), slots.capacity() + slots.capacity() / 2));
}

template <class Slot>
const Slot* find_slot(const std::vector<Slot>& slots, std::uint64_t index) {
  const auto it = std::lower_bound(slots.begin(), slots.end(), index,
                                   [](const Slot& s, std::uint64_t i) { return s.index < i; });
  return it != slots.end() && it->index == index ? &*it : nullptr;
}

// A value token of the current statement, or nothing at its ";" or the end
// (the ";" stays for the statement skip).
std::optional<std::string_view> value_token(Tokens& tokens) {
  const auto t = tokens.peek();
  if (!t || t->semicolon) return std::nullopt;
  tokens.next();
  return t->text;
}

Result<std::array<float, 3>> parse_maya_vertex_values(Tokens& tokens) {
  std::array<float, 3> v{};
  for (float& f : v) {
    const auto t = value_token(tokens);
    if (!t) return fail("顶点坐标不足三项");
    f = KAVIX_TRY_WITH(parse_f32(*t), [](Error e) { return std::move(e).context("顶点坐标格式无效"); });
  }
  return v;
}

Result<void> check_maya_triangle_limit(MeshNode& node, std::vector<std::int64_t>& face) {
  if (face.size() <= 2) return {};
  node.triangles += face.size() - 2;
  if (node.triangles > kMaxNodeTriangles) return fail("Maya 模型超过 50 万三角面的预览上限");
  node.faces.push_back(std::move(face));
  return {};
}

Result<void> read_faces(Tokens& tokens, MeshNode& node) {
  std::optional<std::vector<std::int64_t>> pending;
  while (const auto t = value_token(tokens)) {
    if (t->size() != 1) continue;
    if (*t == "h") {
      pending.reset();
    } else if (*t == "f") {
      if (pending) KAVIX_TRY(check_maya_triangle_limit(node, *pending));
      pending.reset();
      const auto count_text = value_token(tokens);
      if (!count_text) return fail("Maya 面数据被截断");
      const std::uint64_t count = KAVIX_TRY_WITH(
          parse_u64(*count_text), [](Error e) { return std::move(e).context("Maya 多边形顶点数量无效"); });
      if (count > kMaxPolygonVertices) return fail("Maya 单个多边形的顶点过多");
      std::vector<std::int64_t> face;
      face.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto ref = value_token(tokens);
        if (!ref) return fail("Maya 面数据被截断");
        face.push_back(KAVIX_TRY_WITH(parse_i64(*ref), [](Error e) { return std::move(e).context("Maya 面索引无效"); }));
      }
      pending = std::move(face);
    }
  }
  if (pending) KAVIX_TRY(check_maya_triangle_limit(node, *pending));
  return {};
}

// An unsigned number, its parser's message under `context`.
Result<std::uint64_t> unsigned_in(std::string_view text, const char* context) {
  return KAVIX_TRY_WITH(parse_u64(text), [&](Error e) { return std::move(e).context(context); });
}

Result<void> handle_set_attr(Tokens& tokens, MeshNode& node, FileBudget& budget) {
  std::string_view attr;
  for (;;) {
    const auto t = value_token(tokens);
    if (!t) return {};
    if (t->size() > 3 && (t->starts_with(".vt[") || t->starts_with(".ed[") || t->starts_with(".fc["))) {
      attr = *t;
      break;
    }
  }
  const std::size_t open = attr.find('[');
  if (open == std::string_view::npos || !attr.ends_with(']')) return fail("Maya 属性数组无效");
  const std::string_view range = attr.substr(open + 1, attr.size() - open - 2);
  const std::size_t colon = range.find(':');
  const std::uint64_t start = KAVIX_TRY(unsigned_in(range.substr(0, colon), "Maya 属性索引无效"));
  std::uint64_t end = start;
  if (colon != std::string_view::npos) end = KAVIX_TRY(unsigned_in(range.substr(colon + 1), "Maya 属性索引无效"));
  if (end < start || end > kMaxAttributeIndex) return fail("Maya 属性数组超过预览容量");
  if (const auto t = tokens.peek(); t && !t->semicolon && (t->text == "-type" || t->text == "-typ")) {
    tokens.next();
    if (!value_token(tokens)) return {};
  }
  // A ";" right after the attribute or its type: a statement without values.
  if (const auto t = tokens.peek(); t && t->semicolon) return {};
  // Three values of at least one byte and a separator each: a declared range
  // reserves no more than the rest of the file can hold and the budget allows.
  const std::uint64_t count = end - start + 1;
  const std::uint64_t fits = std::min<std::uint64_t>(count, tokens.bytes_left() / 6 + 1);
  if (attr.starts_with(".vt[")) {
    if (end > kMaxVertexIndex) return fail("Maya 模型超过 50 万顶点的预览上限");
    make_room(node.vertices, std::min(fits, budget.vertex_slots));
    for (std::uint64_t i = start; i <= end; ++i) {
      const std::array<float, 3> xyz = KAVIX_TRY(parse_maya_vertex_values(tokens));
      if (budget.vertex_slots == 0) return fail("Maya 模型数据超过预览容量");
      --budget.vertex_slots;
      node.vertices.push_back({static_cast<std::uint32_t>(i), xyz});
    }
  } else if (attr.starts_with(".ed[")) {
    make_room(node.edges, std::min(fits, budget.edge_slots));
    for (std::uint64_t i = start; i <= end; ++i) {
      const auto a = value_token(tokens);
      if (!a) return fail("Maya 边数据被截断");
      const std::uint64_t from = KAVIX_TRY(unsigned_in(*a, "Maya 边索引无效"));
      const auto b = value_token(tokens);
      if (!b) return fail("Maya 边数据被截断");
      const std::uint64_t to = KAVIX_TRY(unsigned_in(*b, "Maya 边索引无效"));
      if (!value_token(tokens)) return fail("Maya 边数据被截断");
      if (budget.edge_slots == 0) return fail("Maya 模型数据超过预览容量");
      --budget.edge_slots;
      constexpr std::uint64_t kNoVertex = kMaxVertexIndex + 1;
      node.edges.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(std::min(from, kNoVertex)),
                            static_cast<std::uint32_t>(std::min(to, kNoVertex))});
    }
  } else {
    KAVIX_TRY(read_faces(tokens, node));
  }
  return {};
}

Result<void> resolve_maya_faces(PreviewMesh& mesh, MeshNode& node, std::uint64_t& budget) {
  if (node.faces.empty()) return {};
  settle(node.vertices);
  settle(node.edges);
  // collect_vertex_positions: filled slots in index order, numbered as they are added.
  std::vector<std::uint32_t> numbers(node.vertices.size());
  for (std::size_t i = 0; i < node.vertices.size(); ++i) {
    const auto& v = node.vertices[i].xyz;
    numbers[i] = KAVIX_TRY(push_vertex(mesh, v[0], v[1], v[2]));
  }
  std::vector<std::uint32_t> polygon;
  for (const auto& face : node.faces) {
    polygon.clear();
    for (const std::int64_t e : face) {
      const auto edge_index = static_cast<std::uint64_t>(e >= 0 ? e : ~e);
      const EdgeSlot* edge = find_slot(node.edges, edge_index);
      if (!edge) return fail("Maya 面引用了无效的边");
      const VertexSlot* vertex = find_slot(node.vertices, e >= 0 ? edge->from : edge->to);
      if (!vertex) return fail("Maya 边引用了无效的顶点");
      polygon.push_back(numbers[static_cast<std::size_t>(vertex - node.vertices.data())]);
    }
    KAVIX_TRY(triangulate_polygon(mesh, polygon, budget));
  }
  return {};
}

Result<PreviewMesh> read_maya_statements(Tokens& tokens) {
  PreviewMesh mesh;
  std::uint64_t budget = kTriangulationBudget;
  FileBudget slots;
  std::optional<MeshNode> node;
  while (const auto first = tokens.next()) {
    // An empty statement ends at its own ";" and does not swallow the next one.
    if (first->semicolon) continue;
    if (first->text == "createNode") {
      if (node) KAVIX_TRY(resolve_maya_faces(mesh, *node, budget));
      node.reset();
      if (const auto type = value_token(tokens); type && *type == "mesh") node.emplace();
    } else if (first->text == "setAttr" && node) {
      KAVIX_TRY(handle_set_attr(tokens, *node, slots));
    }
    tokens.skip_statement();
  }
  if (tokens.timed_out()) return mesh;
  if (node) KAVIX_TRY(resolve_maya_faces(mesh, *node, budget));
  return mesh;
}

}  // namespace

Result<PreviewMesh> parse_maya_ascii_mesh(std::string_view text, ReadDeadline deadline) {
  Tokens tokens(drop_byte_order_marks(text), deadline);
  auto mesh = read_maya_statements(tokens);
  // Tokens cut short by the clock look like a truncated file: say what it was.
  if (tokens.timed_out()) return std::unexpected(Error(std::string(kMeshReadTimedOut)));
  return mesh;
}

}  // namespace kavix::media::mesh
