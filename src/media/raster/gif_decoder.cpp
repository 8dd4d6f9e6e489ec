// GIF through giflib: the first frame only, placed on the logical screen;
// everything outside it, and its transparent index, is transparent.
#include <gif_lib.h>

#include <cstdio>
#include <cstring>

#include "base/files.hpp"
#include "base/try.hpp"
#include "media/raster/decoder.hpp"

namespace kavix::media {

namespace {

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(text ? text : "GIF 数据损坏");
}

class GifDecoder final : public ImageDecoder {
 public:
  explicit GifDecoder(Gif gif) : gif_(std::move(gif)) {
    header_ = {{static_cast<std::uint32_t>(gif_->SWidth), static_cast<std::uint32_t>(gif_->SHeight)},
               PixelType::Rgba8};
  }

  Result<DecodedImage> decode() override {
    GifFileType* g = gif_.get();
    DecodedImage out = DecodedImage::blank(header_.size.width, header_.size.height, PixelType::Rgba8);
    int transparent = -1;
    bool drawn = false;
    bool animated = false;
    // In an animation (a looping file) each image is a frame; a still file
    // composes its images up to the next graphic control block.
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(g, &type) == GIF_ERROR) {
        if (drawn) return out;  // damage after the first frame
        return std::unexpected(gif_error(g->Error));
      }
      // A screen without frames is a valid, fully transparent picture.
      if (type == TERMINATE_RECORD_TYPE) return out;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(g, &code, &ext) == GIF_ERROR)
          return std::unexpected(gif_error(g->Error));
        if (code == GRAPHICS_EXT_FUNC_CODE && drawn) return out;
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        if (code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] >= 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0)
          animated = true;
        while (ext) {
          if (DGifGetExtensionNext(g, &ext) == GIF_ERROR)
            return std::unexpected(gif_error(g->Error));
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(g) == GIF_ERROR)
        return std::unexpected(gif_error(g->Error));
      KAVIX_TRY(draw(out, transparent));
      drawn = true;
      if (animated) return out;
    }
  }

 private:
  Result<void> draw(DecodedImage& out, int transparent) {
    GifFileType* g = gif_.get();
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (d.Width <= 0 || d.Height <= 0) return {};  // an empty image leaves the screen as it is
    if (!map) return fail("GIF 帧没有调色板");
    if (static_cast<std::uint64_t>(d.Width) > limit_) return fail("图像解码所需内存超过预览上限");
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Interlaced frames arrive in four passes.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    std::vector<int> order;
    if (d.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) order.push_back(y);
    }
    for (int i = 0; i < d.Height; ++i) {
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(gif_error(g->Error));
      const long y = static_cast<long>(d.Top) + (d.Interlace ? order[i] : i);
      if (y < 0 || y >= static_cast<long>(header_.size.height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const long cx = static_cast<long>(d.Left) + x;
        if (cx < 0 || cx >= static_cast<long>(header_.size.width)) continue;
        const int index = line[x];
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(y) * header_.size.width + cx) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    return {};
  }

  Gif gif_;
};

}  // namespace

DecoderResult create_gif_decoder(const std::filesystem::path& path, std::uint64_t) {
  auto fd = open_regular_file(path);
  if (!fd) return decoder_failure(DecoderFailure::Damaged, std::move(fd).error());
  int err = 0;
  // giflib owns the descriptor from here, also when the open fails.
  GifFileType* g = DGifOpenFileHandle(fd->release(), &err);
  if (!g) return decoder_failure(DecoderFailure::Damaged, gif_error(err));
  Gif gif(g);
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return decoder_failure(DecoderFailure::Damaged, Error("无效的 GIF 尺寸"));
  return std::make_unique<GifDecoder>(std::move(gif));
}

}  // namespace kavix::media
