/*
 * Builds images, type libraries and manifests in memory and checks what the readers make of them,
 * so no test needs a file on disk. One full image serves the reading test, the refusal test and
 * the damage test, which flips its bytes and cuts it short. The resources an image yields are
 * themselves input for the type library and manifest readers, and the damage test follows that
 * path too. Manifests are also tested alone, from literal XML.
 */
#include "pe_image.h"

#include <gtest/gtest.h>

#include <random>

#include "manifest.h"
#include "pe_builder.h"
#include "type_library.h"

namespace zqcheck {
namespace {

using testing::build_image;
using testing::build_type_library;
using testing::ImageContents;
using testing::VersionResource;

// Bytes within each field differ, so a field read in the wrong byte order compares unequal.
constexpr zq::Guid some_library = zq::make_guid("01234567-89AB-CDEF-0123-456789ABCDEF");

// Holds each optional part at once. The tests compare against these literal values, so a change
// here must be followed there.
ImageContents full_contents() {
  ImageContents contents;
  // Deliberately out of alphabetical order.
  contents.exports = {"b_entry", "a_entry", "DllGetClassObject"};
  contents.imports = {"KERNEL32.dll", "absent.dll"};
  // 65535 is the largest value a 16-bit version field holds, and the last string is UTF-8 with a
  // two-byte character, to show that text survives the conversion from the resource.
  contents.version = VersionResource{{2, 1, 7, 65535},
                                     {{"CompanyName", "Zarpen"}, {"ProductName", "Caf\xC3\xA9"}}};
  contents.type_library = build_type_library(some_library, {8, 4});
  contents.manifest = "<assembly/>";
  return contents;
}

TEST(PeImage, ReadsWhatEachMachinesImageHolds) {
  // PE32 and PE32+ differ in the layout of the optional header and the width of import entries, so
  // the same contents are read through both.
  for (const auto& [machine, wide] : {std::pair{machine_i386, false}, {machine_amd64, true}}) {
    SCOPED_TRACE(machine_name(machine));
    ImageContents contents = full_contents();
    contents.machine = machine;
    contents.wide = wide;
    const std::vector<uint8_t> file = build_image(contents);
    const std::optional<PeImage> image = PeImage::read(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->machine(), machine);
    EXPECT_TRUE(image->is_dll());
    EXPECT_TRUE(image->exports_name("a_entry"));
    EXPECT_TRUE(image->exports_name("DllGetClassObject"));
    // A mere prefix of an exported name must not match.
    EXPECT_FALSE(image->exports_name("a_entr"));
    EXPECT_EQ(image->imports(), (std::vector<std::string>{"KERNEL32.dll", "absent.dll"}));
    EXPECT_EQ(image->file_version(), (FileVersion{2, 1, 7, 65535}));
    EXPECT_EQ(image->version_string("ProductName"), "Caf\xC3\xA9");
    EXPECT_EQ(image->version_string("CompanyName"), "Zarpen");
    // The fixed file version is present, yet no string of that name was stored, and none is made
    // up from the numbers.
    EXPECT_EQ(image->version_string("FileVersion"), std::nullopt);
    const std::optional<Bytes> manifest = image->resource(manifest_resource, 1);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->size(), contents.manifest.size());
    // The type exists but the number does not: both must match.
    EXPECT_FALSE(image->resource(manifest_resource, 2));
    // The type is named; a number of the same value is another type.
    EXPECT_TRUE(image->resource({0, "typelib"}, 1));
    // The lookup above finds TYPELIB through lower case, so case is ignored, but one letter more
    // is another name.
    EXPECT_FALSE(image->resource({0, "TYPELIBS"}, 1));
  }
}

// Absent parts come back as empty lists or no value, while the image itself still counts as
// readable.
TEST(PeImage, AnImageWithoutTheOptionalPartsHasNoneOfThem) {
  ImageContents contents;
  contents.dll = false;
  const std::optional<PeImage> image = PeImage::read(build_image(contents));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->is_dll());
  EXPECT_TRUE(image->exports().empty());
  EXPECT_TRUE(image->imports().empty());
  EXPECT_FALSE(image->file_version());
  EXPECT_FALSE(image->resource(type_library_resource, 1));
}

TEST(PeImage, RefusesWhatIsNoImage) {
  std::vector<uint8_t> file = build_image(full_contents());
  // The signature lies at 0x40. The cuts leave nothing, half of "MZ", a header ending inside the
  // field that points to the signature, the signature with no file header, and 8 bytes of the
  // optional header after the 20-byte file header.
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{0x3E}, size_t{0x44}, size_t{0x60}}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(PeImage::read(std::span(file).first(cut)));
  }
  std::vector<uint8_t> not_pe = file;
  not_pe[0x41] = 'X';  // "PX\0\0"
  EXPECT_FALSE(PeImage::read(not_pe));
  // Begins with the right two letters but is only 28 bytes long, less than the 64 of a DOS header.
  const std::string text = "MZ is how a text might start";
  EXPECT_FALSE(
      PeImage::read(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

TEST(TypeLibrary, ReadsTheIdentifierThroughTheHeadersOwnLayout) {
  // The flag adds four bytes to the header and so moves the segment directory from 84 to 88; a
  // reader with a fixed offset would pass only one of the rounds.
  for (const bool help_library : {false, true}) {
    SCOPED_TRACE(help_library);
    const std::vector<uint8_t> bytes = build_type_library(some_library, {8, 4}, help_library);
    const std::optional<LibraryIdentity> identity = read_type_library(Bytes(bytes));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, some_library);
    EXPECT_EQ(identity->version.major, 8);
    EXPECT_EQ(identity->version.minor, 4);
    // Cut inside the identifier: nothing rather than a part of it.
    EXPECT_FALSE(read_type_library(Bytes(std::span(bytes).first(bytes.size() - 20))));
  }
  // The signature of the older type library format, which the reader turns down at its first four
  // bytes.
  const std::vector<uint8_t> old_format = {'S', 'L', 'T', 'G', 0, 0, 0, 0};
  EXPECT_FALSE(read_type_library(Bytes(old_format)));
}

// Every reader over damaged copies of a full image, as a file on a till may be: under the
// sanitizers a read past the buffer fails the run; here no name may come from outside the image.
TEST(PeImage, DamagedImagesAreReadWithinTheirBytes) {
  const std::vector<uint8_t> original = build_image(full_contents());
  const std::vector<std::string> names = {"DllGetClassObject", "a_entry", "b_entry"};
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(19);
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> file = original;
    // One to eight bytes are overwritten; the same position may be hit twice.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % file.size();
      // At least a quarter of the bytes become 0xFF, which turns offsets and counts into very
      // large numbers more often than chance would.
      file[at] = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
    }
    // Every third round also loses its tail, down to an empty file at the extreme.
    if (round % 3 == 0) file.resize(random() % file.size());
    const std::optional<PeImage> image = PeImage::read(file);
    if (!image) continue;
    // Damage may alter a name's letters, so only its length can be checked here.
    for (const std::string& name : image->exports()) EXPECT_LE(name.size(), 4096u);
    // The results are dropped because any answer will do; the calls are made for the reads they
    // cause.
    static_cast<void>(image->file_version());
    static_cast<void>(image->version_string("ProductName"));
    if (const std::optional<Bytes> library = image->resource(type_library_resource, 1))
      static_cast<void>(read_type_library(*library));
    if (const std::optional<Bytes> manifest = image->resource(manifest_resource, 1))
      static_cast<void>(read_manifest(std::string_view(
          reinterpret_cast<const char*>(manifest->data().data()), manifest->size())));
  }
  // Cut at every length, an image yields only the names it holds whole.
  for (size_t cut = 0; cut < original.size(); ++cut) {
    const std::optional<PeImage> image = PeImage::read(std::span(original).first(cut));
    if (!image) continue;
    // Cutting changes no byte that remains, so a name outside the three would be a partial one or
    // one read from the wrong place.
    for (const std::string& name : image->exports())
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << cut << " " << name;
  }
}

TEST(Manifest, FindsTheAssemblyAndWhatItDependsOn) {
  struct Case {
    const char* what;
    const char* xml;
    const char* identity;  // name/version, or "" for none
    std::vector<std::string> dependencies;
  };
  // An identity directly under the assembly is its own, and one inside dependentAssembly is a
  // dependency. The second case has only the latter, hence its empty identity.
  const Case cases[] = {
      {"plain",
       R"(<?xml version="1.0"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1">
          <assemblyIdentity type="win32" name="Shop.Till" version="1.0.0.0"/>
          <dependency><dependentAssembly>
            <assemblyIdentity type="win32" name="ZarpenQuintor.X" version="2.1.0.0"
                              processorArchitecture="x86"/>
          </dependentAssembly></dependency></assembly>)",
       "Shop.Till/1.0.0.0",
       {"ZarpenQuintor.X/2.1.0.0"}},
      {"prefixed tags, single quotes, a byte order mark",
       "\xEF\xBB\xBF<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1'>"
       "<asmv1:dependency><asmv1:dependentAssembly><asmv1:assemblyIdentity name='A' "
       "version='1.2.3.4'/></asmv1:dependentAssembly></asmv1:dependency></asmv1:assembly>",
       "",
       {"A/1.2.3.4"}},
      {"a dependency in a comment is none",
       "<assembly><!-- <dependentAssembly><assemblyIdentity name=\"ZarpenQuintor.X\"/> "
       "</dependentAssembly> --><assemblyIdentity name=\"ZarpenQuintor.X\" version=\"2.1.0.0\"/>"
       "</assembly>",
       "ZarpenQuintor.X/2.1.0.0",
       {}},
      {"an attribute whose name ends in another's is not it",
       "<assembly><assemblyIdentity typename=\"x\" name=\"N\" version=\"1\"/></assembly>",
       "N/1",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Manifest> m = read_manifest(c.xml);
    ASSERT_TRUE(m);
    // A manifest without its own identity compares as the empty text.
    EXPECT_EQ(m->identity ? m->identity->name + "/" + m->identity->version : "", c.identity);
    std::vector<std::string> dependencies;
    for (const AssemblyIdentity& d : m->dependencies)
      dependencies.push_back(d.name + "/" + d.version);
    EXPECT_EQ(dependencies, c.dependencies);
  }
  // Well-formed tags are not enough: without an assembly element there is no manifest.
  EXPECT_FALSE(read_manifest("<html><assemblyIdentity name=\"x\"/></html>"));
}

}  // namespace
}  // namespace zqcheck
