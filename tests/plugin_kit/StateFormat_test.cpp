/*
 * Tests the plugin's state formats. The host state block is the magic "VC2!", a little-endian
 * 32-bit length, one-line XML and a zero byte, the same bytes copyXmlToBinary writes. Preset files
 * are written with CRLF lines and read back. The readers must refuse any block or file that is not
 * this plugin's state, or that could hang, exhaust or mislead JUCE's XML parser, and report why as
 * a PresetRefusal and a phrase. Helpers build the bytes by hand so headers and documents can be
 * malformed at will, and TempFolder gives each file test its own directory. The last test checks
 * that replaceStateExactly sets every parameter and keeps the host informed.
 */
#include "plugin_kit/StateFormat.h"

#include "plugin_kit/ParameterTable.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace
{
// Lowest byte first: 0x0000012C gives the bytes 2C 01 00 00. Used to forge length fields of any
// value.
std::string le32 (uint32_t v)
{
    std::string s (4, '\0');
    for (int i = 0; i < 4; ++i)
        s[(size_t) i] = (char) ((v >> (8 * i)) & 0xff);
    return s;
}

// The length field is a separate argument, so tests can make it disagree with the text's real
// size.
std::string blockFromText (const std::string& text, uint32_t lengthField)
{
    return "VC2!" + le32 (lengthField) + text + std::string (1, '\0');
}

// The '&' in the preset name checks that writing escapes it to &amp;, as the expected text
// smallAmpXml shows.
juce::ValueTree smallAmpTree()
{
    juce::ValueTree tree ("BrakTarn");
    tree.setProperty ("program", 3, nullptr);
    tree.setProperty ("preset", "A&B", nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "gate", nullptr);
    param.setProperty ("value", "-70", nullptr);
    tree.appendChild (param, nullptr);
    return tree;
}

// The declaration, a single space, then the whole element on one line with no line breaks.
const std::string smallAmpXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
    "<BrakTarn program=\"3\" preset=\"A&amp;B\"><PARAM id=\"gate\" value=\"-70\"/></BrakTarn>";

std::string toString (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The Uuid keeps concurrent or leftover runs from sharing a folder; the destructor removes
// everything the test created.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("braktarn_state_format_" + juce::Uuid().toString());
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

// 4 magic bytes + 4 length bytes + the text + 1 zero byte gives the text's size plus 9.
TEST (HostStateBlock, IsMagicLittleEndianLengthOneLineXmlAndATerminatingZero)
{
    juce::MemoryBlock block;
    writeStateBlock (smallAmpTree(), block);

    const auto expected = blockFromText (smallAmpXml, (uint32_t) smallAmpXml.size());
    EXPECT_EQ (toString (block), expected);
    EXPECT_EQ (block.getSize(), smallAmpXml.size() + 9);
}

// Byte-for-byte equality with copyXmlToBinary means blocks written by either side read the same
// way.
TEST (HostStateBlock, MatchesJucesOwnBinaryWrapper)
{
    juce::MemoryBlock ours, juces;
    auto tree = smallAmpTree();
    writeStateBlock (tree, ours);
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), juces);
    EXPECT_EQ (ours, juces);
}

// The path mixes a non-ASCII letter, quotes and angle brackets, all of which must survive escaping
// and UTF-8 encoding.
TEST (HostStateBlock, RoundTripsTheWholeTree)
{
    auto tree = smallAmpTree();
    tree.setProperty ("modelPath", juce::String::fromUTF8 ("/tmp/Caf\xc3\xa9 \"amp\" <1>.nam"), nullptr);
    juce::MemoryBlock block;
    writeStateBlock (tree, block);

    auto xml = readStateBlock (block.getData(), (int) block.getSize(), "BrakTarn");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (juce::ValueTree::fromXml (*xml).isEquivalentTo (tree));
}

// The block's root is all lower case, yet the reader asked for "BrakTarn" accepts it; only case
// may differ.
TEST (HostStateBlock, AcceptsARootTagThatDiffersOnlyInCase)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <braktarn x=\"1\"/>";
    const auto block = blockFromText (text, (uint32_t) text.size());
    auto xml = readStateBlock (block.data(), (int) block.size(), "BrakTarn");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("x"), 1);
}

// 0x7fffffff claims far more bytes than exist. The reader must bound itself by the size it is
// given, and needs no trailing zero.
TEST (HostStateBlock, ALengthBeyondTheBytesPresentReadsTheBytesPresent)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BrakTarn x=\"2\"/>";
    const auto block = "VC2!" + le32 (0x7fffffff) + text; // no terminating zero either
    auto xml = readStateBlock (block.data(), (int) block.size(), "BrakTarn");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("x"), 2);
}

// Each case differs from a good block in one way: no bytes, a header with no text, a wrong or
// byte-reversed magic, a length of zero or with the top bit set, text that is not XML or is cut
// short, or a root tag that is longer than the expected one.
TEST (HostStateBlock, RefusesEveryBlockThatIsNotThisPluginsState)
{
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BrakTarn x=\"1\"/>";
    const auto goodLength = (uint32_t) good.size();

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "empty", std::string() },
        { "exactly eight bytes", "VC2!" + le32 (goodLength) },
        { "wrong magic", "VC3!" + le32 (goodLength) + good + std::string (1, '\0') },
        { "magic in the wrong byte order", "!2CV" + le32 (goodLength) + good + std::string (1, '\0') },
        { "zero length", blockFromText (good, 0) },
        { "length with the top bit set", blockFromText (good, 0x80000000u) },
        { "length of minus one", blockFromText (good, 0xffffffffu) },
        { "not xml", blockFromText ("hello there, not xml", 20) },
        { "binary garbage", blockFromText (std::string ("\xff\xfe\x00\x01<<<\x80", 9), 9) },
        { "truncated xml", blockFromText (good.substr (0, good.size() - 6), goodLength) },
        { "another plug-in's root tag", blockFromText ("<?xml version=\"1.0\"?> <BrakTarnGuitar/>", 39) },
        { "root tag sharing only a prefix", blockFromText ("<BrakTarnX/>", 12) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (readStateBlock (c.bytes.data(), (int) c.bytes.size(), "BrakTarn"), nullptr);
    }

    // A null pointer with a nonzero size is refused without being read.
    EXPECT_EQ (readStateBlock (nullptr, 100, "BrakTarn"), nullptr);
}

// makePresetTree works on a copy and renames it. Of the five properties, program, windowWidth and
// uiWidth are dropped, and the order of the rest is kept.
TEST (PresetTree, NamesThePresetAndLeavesOutHostOnlyProperties)
{
    juce::ValueTree state ("BrakTarn");
    state.setProperty ("program", 4, nullptr);
    state.setProperty ("preset", "Old name", nullptr);
    state.setProperty ("windowWidth", 800, nullptr);
    state.setProperty ("uiWidth", 700, nullptr);
    state.setProperty ("modelRel", "amps/P/x.nam", nullptr);

    auto preset = makePresetTree (state, "preset", "New name");

    EXPECT_EQ (preset.getType().toString(), "BrakTarn");
    EXPECT_EQ (preset.getNumProperties(), 2);
    EXPECT_EQ (preset.getPropertyName (0).toString(), "preset"); // keeps its place
    EXPECT_EQ (preset["preset"].toString(), "New name");
    EXPECT_EQ (preset["modelRel"].toString(), "amps/P/x.nam");
    // The live tree is untouched.
    EXPECT_EQ (state["preset"].toString(), "Old name");
    EXPECT_EQ (state.getNumProperties(), 5);
}

TEST (PresetFile, IsWrittenWithDeclarationCrLfLinesWrappedAtSixtyAndIndentedChildren)
{
    TempFolder temp;
    juce::ValueTree tree ("BrakTarn");
    tree.setProperty ("preset", "Crunch", nullptr);
    tree.setProperty ("modelRel", "amps/Some Pack With A Long Name/Some Capture File Name.nam", nullptr);
    tree.setProperty ("cabPath", "/x/y.wav", nullptr);
    for (auto* id : { "gate", "input" })
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", "-70", nullptr);
        tree.appendChild (param, nullptr);
    }

    // Neither "new" nor "sub folder" exists yet, so the writer has to create both folders.
    auto file = temp.dir.getChildFile ("new/sub folder/Crunch.btpreset");
    ASSERT_TRUE (writePresetFile (tree, file));

    // The first two attributes fill 86 characters, more than 60: the third goes on a new line,
    // indented to stand under the first attribute.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<BrakTarn preset=\"Crunch\" modelRel=\"amps/Some Pack With A Long Name/Some Capture File Name.nam\"\r\n"
        "          cabPath=\"/x/y.wav\">\r\n"
        "  <PARAM id=\"gate\" value=\"-70\"/>\r\n"
        "  <PARAM id=\"input\" value=\"-70\"/>\r\n"
        "</BrakTarn>\r\n";
    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (toString (written), expected);

    auto back = readPresetFile (file, "BrakTarn");
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (juce::ValueTree::fromXml (*back).isEquivalentTo (tree));
}

// Exactly one entry remains afterwards, so the write leaves no extra file in the folder.
TEST (PresetFile, ReplacesAnExistingPresetAndLeavesNoTemporaryFileBehind)
{
    TempFolder temp;
    auto file = temp.dir.getChildFile ("Lead.btpreset");
    ASSERT_TRUE (file.replaceWithText ("old content"));

    ASSERT_TRUE (writePresetFile (juce::ValueTree ("BrakTarn").setProperty ("preset", "Lead", nullptr), file));
    EXPECT_NE (readPresetFile (file, "BrakTarn"), nullptr);
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Each case names a word the problem text must contain: a plain file where a folder is needed
// (directly or deeper), an invalid tree, or a directory at the target path. The blocker's content
// and the directory must both be unchanged afterwards.
TEST (PresetFile, CannotBeWrittenWhereTheFolderCannotExist)
{
    TempFolder temp;
    auto blocker = temp.dir.getChildFile ("plain file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    auto folderInTheWay = temp.dir.getChildFile ("Taken.btpreset");
    ASSERT_TRUE (folderInTheWay.createDirectory().wasOk());

    struct Case
    {
        juce::ValueTree tree;
        juce::File file;
        const char* reason;
    };
    const Case cases[] = {
        { juce::ValueTree ("BrakTarn"), blocker.getChildFile ("a.btpreset"), "its folder" },
        { juce::ValueTree ("BrakTarn"), blocker.getChildFile ("deeper/a.btpreset"), "its folder" },
        { juce::ValueTree(), temp.dir.getChildFile ("invalid.btpreset"), "has no settings" },
        { juce::ValueTree ("BrakTarn"), folderInTheWay, "is a folder" },
    };
    for (const auto& c : cases)
    {
        juce::String problem;
        EXPECT_FALSE (writePresetFile (c.tree, c.file, &problem)) << c.file.getFullPathName();
        EXPECT_TRUE (problem.contains (c.reason)) << problem;
    }
    EXPECT_EQ (blocker.loadFileAsString(), "x");
    EXPECT_TRUE (folderInTheWay.isDirectory());
}

// The root-name match ignores case, so BRAKTARN opens as BrakTarn, but the whole name must match:
// BrakTarnGuitar opens only under that name. Plain text, empty and missing files, and a directory,
// all give nullptr.
TEST (PresetFile, IsReadOnlyWhenItIsAPresetOfThisPlugin)
{
    TempFolder temp;
    auto write = [&] (const char* name, const char* text) {
        auto f = temp.dir.getChildFile (name);
        f.replaceWithText (text);
        return f;
    };

    auto guitar = write ("g.btpreset", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BrakTarnGuitar presetName=\"g\"/>\r\n");
    auto amp = write ("a.btpreset", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKTARN preset=\"a\"/>\r\n");
    auto text = write ("t.btpreset", "just some words");
    auto empty = write ("e.btpreset", "");

    EXPECT_EQ (readPresetFile (guitar, "BrakTarn"), nullptr);
    EXPECT_NE (readPresetFile (guitar, "BrakTarnGuitar"), nullptr);
    EXPECT_NE (readPresetFile (amp, "BrakTarn"), nullptr);
    EXPECT_EQ (readPresetFile (amp, "BrakTarnGuitar"), nullptr);
    EXPECT_EQ (readPresetFile (text, "BrakTarn"), nullptr);
    EXPECT_EQ (readPresetFile (empty, "BrakTarn"), nullptr);
    EXPECT_EQ (readPresetFile (temp.dir.getChildFile ("missing.btpreset"), "BrakTarn"), nullptr);
    EXPECT_EQ (readPresetFile (temp.dir, "BrakTarn"), nullptr);
}

// problem and refusal start with values no successful read would leave, so each case shows the
// reader overwrites both, including the empty phrase and none on success.
TEST (PresetFile, ARefusedFileGivesItsReasonAsAValueAndAsAPhrase)
{
    TempFolder temp;
    auto write = [&] (const char* name, const std::string& text) {
        auto f = temp.dir.getChildFile (name);
        if (text.empty())
            f.replaceWithText ({}); // (writing no data deletes the file)
        else
            f.replaceWithData (text.data(), text.size());
        return f;
    };

    // 40 nested <a> elements inside the root, beyond the 32-level limit.
    std::string deep = "<BrakTarn>";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    deep += "</BrakTarn>";

    struct Case
    {
        juce::File file;
        PresetRefusal refusal;
        const char* phrase;
    };
    // big.btpreset is one byte over 1024 KB, and latin1.btpreset holds a byte sequence that is not
    // valid UTF-8. The word-only and empty files, and a foreign root, all count as notAPreset.
    const Case cases[] {
        { write ("ok.btpreset", "<BrakTarn preset=\"a\"/>"), PresetRefusal::none, "" },
        { temp.dir.getChildFile ("missing.btpreset"), PresetRefusal::missing, "does not exist" },
        { temp.dir, PresetRefusal::notRegularFile, "is not a regular file" },
        { write ("big.btpreset", std::string (1024 * 1024 + 1, ' ')), PresetRefusal::tooLarge, "is larger than 1024 KB" },
        { write ("deep.btpreset", deep), PresetRefusal::beyondLimits, "is nested deeper than 32 levels" },
        { write ("latin1.btpreset", "<BrakTarn preset=\"\xe9\"/>"), PresetRefusal::beyondLimits, "is not UTF-8 text" },
        { write ("words.btpreset", "just some words"), PresetRefusal::notAPreset, "is not a preset of this plug-in" },
        { write ("empty.btpreset", ""), PresetRefusal::notAPreset, "is not a preset of this plug-in" },
        { write ("guitar.btpreset", "<BrakTarnGuitar/>"), PresetRefusal::notAPreset, "is not a preset of this plug-in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        juce::String problem = "left over";
        auto refusal = PresetRefusal::notAPreset;
        const auto xml = readPresetFile (c.file, "BrakTarn", &problem, &refusal);
        EXPECT_EQ (xml != nullptr, c.refusal == PresetRefusal::none);
        EXPECT_EQ (refusal, c.refusal);
        EXPECT_EQ (problem, c.phrase);
    }
}

// Both readers drop PARAM children whose value is nan or -nan. They keep a PARAM with a number or
// with no value at all, and leave other tags alone even when their value is nan.
TEST (StateReaders, DropParameterValuesThatAreNotNumbers)
{
    TempFolder temp;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BrakTarn preset=\"p\">"
                            "<PARAM id=\"a\" value=\"nan\"/><PARAM id=\"b\" value=\"-0.5\"/>"
                            "<PARAM id=\"c\" value=\"-nan\"/><PARAM id=\"d\"/><Other value=\"nan\"/></BrakTarn>";
    const auto block = blockFromText (xml, (uint32_t) xml.size());
    auto file = temp.dir.getChildFile ("p.btpreset");
    ASSERT_TRUE (file.replaceWithText (xml));

    for (auto& read : { readStateBlock (block.data(), (int) block.size(), "BrakTarn"), readPresetFile (file, "BrakTarn") })
    {
        ASSERT_NE (read, nullptr);
        juce::StringArray kept;
        for (auto* child : read->getChildIterator())
            kept.add (child->getTagName() + ":" + child->getStringAttribute ("id"));
        EXPECT_EQ (kept.joinIntoString (" "), "PARAM:b PARAM:d Other:");
    }
}

// KeptWindowWidth records the live windowWidth before a load replaces the tree and puts it back
// afterwards. With no live width, whatever the preset holds stands, including no width at all. For
// example, live 900 and preset 700 ends at 900.
TEST (PresetTree, ALoadKeepsTheLiveWindowWidthAndLeavesATreeWithoutOneWithout)
{
    struct Case
    {
        juce::var liveWidth;
        juce::var presetWidth;
        juce::var expected;
    };
    const Case cases[] { { 900, {}, 900 }, { 900, 700, 900 }, { {}, {}, {} }, { {}, 700, 700 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.liveWidth.toString() + "/" + c.presetWidth.toString());
        juce::ValueTree live ("BrakTarn");
        if (! c.liveWidth.isVoid())
            live.setProperty ("windowWidth", c.liveWidth, nullptr);
        juce::ValueTree preset ("BrakTarn");
        if (! c.presetWidth.isVoid())
            preset.setProperty ("windowWidth", c.presetWidth, nullptr);

        const KeptWindowWidth kept (live);
        live = preset; // the load replaces the live tree
        kept.restoreInto (live);
        EXPECT_EQ (live.hasProperty ("windowWidth"), ! c.expected.isVoid());
        EXPECT_EQ (live.getProperty ("windowWidth"), c.expected);
    }
}

namespace
{
// nested(32) puts 32 <a> levels inside the root.
std::string nested (int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += "<a>";
        close += "</a>";
    }
    return "<BrakTarn>" + open + close + "</BrakTarn>";
}

/** The root, then `levels` elements inside it, the innermost one given as `innermost`. */
std::string nestedAround (int levels, const std::string& innermost)
{
    std::string open, close;
    // Runs levels-1 times because innermost supplies the last level.
    for (int i = 1; i < levels; ++i)
    {
        open += "<a>";
        close += "</a>";
    }
    return "<BrakTarn>" + open + innermost + close + "</BrakTarn>";
}

// Reserves once up front; the two-million-entry case builds about 16 MB.
std::string repeated (const std::string& text, int count)
{
    std::string out;
    out.reserve (text.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Each PARAM gets a distinct id and a numeric value, so only the element count can cause a
// refusal.
std::string withParams (int count)
{
    std::string params;
    for (int i = 0; i < count; ++i)
        params += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"1\"/>";
    return "<BrakTarn>" + params + "</BrakTarn>";
}
} // namespace

TEST (HostileStateDocuments, AreRefusedBeforeTheParserSeesThem)
{
    // Nesting and element counts are checked by a scan that does not recurse; JUCE's parser
    // recurses once per level and would run off the stack on the deep ones.
    struct Case
    {
        const char* name;
        std::string xml;
        bool accepted;
        const char* problem;
    };
    // The limits show in the pairs: 31 nested levels pass and 32 fail, 4095 PARAM entries pass and
    // 4097 fail. The size limit is reached before the element count for the two-million-entry
    // case.
    const Case cases[] = {
        { "31 levels inside the root", nested (31), true, "" },
        { "32 levels inside the root", nested (32), false, "is nested deeper than 32 levels" },
        { "100000 levels", nested (100000), false, "is nested deeper than 32 levels" },
        // The innermost element counts as a level whether it holds text or nothing at all.
        { "32 levels, the innermost holding text", nestedAround (31, "<a>text</a>"), true, "" },
        { "33 levels, the innermost holding text", nestedAround (32, "<a>text</a>"), false, "is nested deeper than 32 levels" },
        { "32 levels, the innermost empty", nestedAround (31, "<a/>"), true, "" },
        { "33 levels, the innermost empty", nestedAround (32, "<a/>"), false, "is nested deeper than 32 levels" },
        { "33 levels, the innermost empty with attributes", nestedAround (32, "<PARAM id=\"x\" value=\"1\"/>"), false,
          "is nested deeper than 32 levels" },
        { "'>' and '/>' inside attribute values", "<BrakTarn a=\">>>>\" b='>/>'>" + nested (20).substr (10), true, "" },
        { "'<' inside an attribute value", "<BrakTarn a=\"<a>\"/>", false, "is not a preset of this plug-in" },
        { "comments and CDATA hold no elements", "<BrakTarn><!-- <a><a><a> --><![CDATA[<a><a>]]></BrakTarn>", true, "" },
        { "4095 parameter entries", withParams (4095), true, "" },
        { "4097 parameter entries", withParams (4097), false, "holds more than 4096 elements" },
        { "2 million parameter entries", "<BrakTarn>" + repeated ("<PARAM/>", 2000000) + "</BrakTarn>", false,
          "is larger than 1024 KB" },
        // JUCE's parser loops for ever on the first and expands the second's entities.
        { "a processing instruction followed by text inside the root", "<BrakTarn><?x?>text</BrakTarn>", false,
          "holds a processing instruction inside its elements" },
        { "entities defined by a document type", "<!DOCTYPE BrakTarn [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                                                 "<BrakTarn preset=\"&b;&b;&b;\"/>",
          false, "holds a document type declaration" },
        { "the declaration before the root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BrakTarn/>", true, "" },
        // JUCE's text iterator trusts a lead byte's length and would step past the end.
        { "UTF-8 letters beyond ASCII", "<BrakTarn preset=\"Br\xc3\xbcnn \xe2\x82\xac \xf0\x9d\x84\x9e\"/>", true, "" },
        { "a lead byte as the last byte", "<BrakTarn/>\xfe", false, "is not UTF-8 text" },
        { "a three-byte lead followed by the end", "<BrakTarn preset=\"\xe2\x82", false, "is not UTF-8 text" },
        { "an overlong '/'", "<BrakTarn preset=\"\xc0\xaf\"/>", false, "is not UTF-8 text" },
        { "an encoded surrogate", "<BrakTarn preset=\"\xed\xa0\x80\"/>", false, "is not UTF-8 text" },
        { "a code point beyond U+10FFFF", "<BrakTarn preset=\"\xf4\x90\x80\x80\"/>", false, "is not UTF-8 text" },
        // References JUCE would turn into bytes that are not UTF-8, or into a zero that ends the text.
        { "references to characters", "<BrakTarn preset=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x1F3B8;&#1114111;\"/>", true, "" },
        { "a reference beyond U+10FFFF", "<BrakTarn preset=\"&#xFFFFFFF;\"/>", false, "is not a preset of this plug-in" },
        { "a reference to a surrogate", "<BrakTarn preset=\"&#55296;\"/>", false, "is not a preset of this plug-in" },
        { "a reference to zero", "<BrakTarn preset=\"a&#0;b\"/>", false, "is not a preset of this plug-in" },
        { "a reference without its ';'", "<BrakTarn preset=\"&#12\" b=\"<a><a>\"/>", false, "is not a preset of this plug-in" },
        { "an entity no document defines", "<BrakTarn preset=\"&e;\"/>", false, "is not a preset of this plug-in" },
        // Shapes JUCE's parser reads as something other than what they look like.
        { "an attribute after '/' without '>'", "<BrakTarn><PARAM id=\"x\"/<?x y=\"?>\"/></BrakTarn>", false,
          "is not a preset of this plug-in" },
        { "a quote where an attribute name belongs", "<BrakTarn><a '<a><a>'/></BrakTarn>", false, "is not a preset of this plug-in" },
        { "closing tags that do not match", "<BrakTarn><a></b></BrakTarn>", false, "is not a preset of this plug-in" },
        { "an unclosed root", "<BrakTarn><PARAM/>", false, "is not a preset of this plug-in" },
        { "text after the root", "<BrakTarn/> trailing", false, "is not a preset of this plug-in" },
        { "text, comments and CDATA inside the root", "<BrakTarn>text &amp; more<!-- c --><PARAM/></BrakTarn>\r\n<!-- end -->", true, "" },
    };
    // Each case goes through both readers: as a state block with a correct length field, and as a
    // preset file with the raw bytes. The problem phrase is checked only for the file reader, and
    // only on refusals that name one.
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = blockFromText (c.xml, (uint32_t) c.xml.size());
        EXPECT_EQ (readStateBlock (block.data(), (int) block.size(), "BrakTarn") != nullptr, c.accepted);

        // One file name is rewritten for every case.
        const auto file = temp.dir.getChildFile ("hostile.btpreset");
        ASSERT_TRUE (file.replaceWithData (c.xml.data(), c.xml.size()));
        juce::String problem;
        EXPECT_EQ (readPresetFile (file, "BrakTarn", &problem) != nullptr, c.accepted);
        if (! c.accepted && *c.problem != 0)
            EXPECT_EQ (problem, c.problem);
    }
}

// Reading a FIFO blocks until something writes to it, and /dev/zero never ends, so both must be
// refused by their type before any read begins.
TEST (HostileStateDocuments, PresetReaderOpensOnlyRegularFilesAndNoOtherFiles)
{
    TempFolder temp;
    const auto fifo = temp.dir.getChildFile ("pipe.btpreset");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    juce::String problem;
    EXPECT_EQ (readPresetFile (fifo, "BrakTarn", &problem), nullptr);
    EXPECT_EQ (problem, "is not a regular file");
    EXPECT_EQ (readPresetFile (juce::File ("/dev/zero"), "BrakTarn", &problem), nullptr);
    EXPECT_EQ (problem, "is not a regular file");

    // A document that names another file as an external entity never gets that file's content.
    const auto secret = temp.dir.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("SECRET"));
    const auto preset = temp.dir.getChildFile ("entity.btpreset");
    ASSERT_TRUE (preset.replaceWithText ("<?xml version=\"1.0\"?><!DOCTYPE BrakTarn [<!ENTITY e SYSTEM \"secret.txt\">]>"
                                         "<BrakTarn preset=\"&e;\"/>"));
    // The reader may refuse this document outright because it holds a document type. If it does
    // accept it, the entity must not have been replaced with the other file's text.
    if (auto xml = readPresetFile (preset, "BrakTarn"))
        EXPECT_FALSE (xml->getStringAttribute ("preset").contains ("SECRET"));
}

// level stored as 3 on -24..24 normalises to (3+24)/48 = 27/48. mode stored as 2 of three choices
// normalises to 1. power follows the stored 1 or 0.
TEST (StateRestore, EveryParameterTakesExactlyItsStoredValueOrItsDefaultWhateverTheHostSetBefore)
{
    static const std::array<ParameterSpec, 4> table {
        ParameterSpec::number ("level", "Level", -24.0f, 24.0f, 0.1f, -6.0f, "dB"),
        ParameterSpec::centred ("time", "Time", 40.0f, 1200.0f, 1.0f, 380.0f, 500.0f, "ms"),
        ParameterSpec::toggle ("power", "Power", true),
        ParameterSpec::choice ("mode", "Mode", { "Lead", "Chords", "Both" }, 1),
    };
    const juce::ScopedJuceInitialiser_GUI juceInit;
    StubProcessor processor;
    juce::AudioProcessorValueTreeState state { processor, nullptr, "Stub", makeParameterLayout (table) };

    struct HostView : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { told[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> told;
    } host;
    processor.addListener (&host);

    // "time" has no entry: it returns to its default, 500 ms on the skewed 40..1200 ms travel.
    const float skew = std::log (0.5f) / std::log ((380.0f - 40.0f) / (1200.0f - 40.0f));
    const float timeDefault = std::pow ((500.0f - 40.0f) / (1200.0f - 40.0f), skew);

    struct Stored
    {
        const char* power;
        float expectedPower;
    };
    // Both stored power states are tried, so a toggle cannot pass just because it already held its
    // stored value.
    for (const auto& stored : { Stored { "1", 1.0f }, Stored { "0", 0.0f } })
    {
        juce::ValueTree tree ("Stub");
        for (const auto& [id, value] : { std::pair { "level", "3" }, { "power", stored.power }, { "mode", "2" } })
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
        const float expected[] { 27.0f / 48.0f, timeDefault, stored.expectedPower, 1.0f };

        // Raw values a host may send, on both sides of each switch's middle.
        for (const float raw : { 0.03f, 0.3f, 0.55f, 0.97f })
        {
            SCOPED_TRACE (juce::String (stored.power) + " after " + juce::String (raw));
            std::vector<float> before;
            // The host first sets every parameter to raw, and the value each parameter actually
            // took is recorded, since choices and toggles snap. A parameter that did not move can
            // then be told apart from one that did.
            for (auto* parameter : processor.getParameters())
            {
                parameter->setValueNotifyingHost (raw);
                before.push_back (parameter->getValue());
            }
            host.told.clear();

            // Every parameter must end at its stored value whatever it held before, including
            // time, which has no entry and returns to its default.
            replaceStateExactly (state, tree.createCopy());

            for (auto* parameter : processor.getParameters())
            {
                const auto index = parameter->getParameterIndex();
                EXPECT_NEAR (parameter->getValue(), expected[index], 1.0e-6f) << parameter->getName (20);
                // The host heard of every value that moved, and last of the restored one.
                if (host.told.count (index) != 0)
                    EXPECT_EQ (host.told[index], parameter->getValue()) << parameter->getName (20);
                else
                    EXPECT_EQ (before[(size_t) index], parameter->getValue()) << parameter->getName (20);
            }
            // The state now holds a time entry with the plain default of 500, not its normalised
            // value.
            EXPECT_EQ ((float) state.copyState().getChildWithProperty ("id", "time").getProperty ("value"), 500.0f);
        }
    }
    // host is destroyed before processor, so it must be removed before the test ends or the
    // processor would keep a dangling pointer.
    processor.removeListener (&host);
}
