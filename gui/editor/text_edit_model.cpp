// CTextEditModel and CTextEditSink: editing, caret placement and the
// surface refresh.
#include "gui/editor/text_edit_model.h"

#include <algorithm>
#include <limits>

#include "core/math/wrapping_math.h"
#include "image/blit/blend.h"

namespace {

std::size_t TextLength(const char16_t* text) {
    // The library's length function needs a terminated string, so null is answered here as length
    // 0.
    if (text == nullptr)
        return 0;
    return std::char_traits<char16_t>::length(text);
}

// UTF-16 stores a character above U+FFFF as a lead unit from this range followed by a trail unit
// from the next: U+1F600 is D83D DE00.
bool IsLeadUnit(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsTrailUnit(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The units of the character before or after the caret: two for a character
// outside the basic plane, so that the keys never split one.
std::int32_t UnitsBefore(const std::u16string& text, std::uint32_t caret) {
    // The bounds are tested before the units are read. At the start of the text the answer is
    // still 1, and MoveCaret and DeleteText stop at the edge themselves.
    return caret >= 2 && caret <= text.size() && IsTrailUnit(text[caret - 1]) && IsLeadUnit(text[caret - 2]) ? 2 : 1;
}

std::int32_t UnitsAfter(const std::u16string& text, std::uint32_t caret) {
    // At the last unit or the end there is no pair to read, so the answer is 1 and the callee
    // limits it.
    return static_cast<std::size_t>(caret) + 1 < text.size() && IsLeadUnit(text[caret]) && IsTrailUnit(text[caret + 1])
               ? 2
               : 1;
}

// The text image measures characters, not units: the number of characters
// that begin before the caret.
std::uint32_t CharactersBefore(const std::u16string& text, std::uint32_t caret) {
    const std::size_t end = std::min<std::size_t>(caret, text.size());
    std::uint32_t count = 0;
    // A trail unit right after its lead is skipped, while an unpaired half counts as a character.
    // With "a", a two-unit character and "b", a caret at 3 gives 2.
    for (std::size_t i = 0; i < end; ++i)
        if (!(i > 0 && IsTrailUnit(text[i]) && IsLeadUnit(text[i - 1])))
            ++count;
    return count;
}

} // namespace

bool CTextEditSink::OnChar(char16_t character) {
    const char16_t text[2] = {character, 0};
    // InsertText answers 1 even when nothing fits, so OnTextInserted reports an attempt and not
    // necessarily a longer text.
    if (m_model->InsertText(text) != 0)
        m_model->GetListener()->OnTextInserted(m_model);
    return true;
}

bool CTextEditSink::OnString(const char16_t* text) {
    if (m_model->InsertText(text) != 0)
        m_model->GetListener()->OnTextInserted(m_model);
    return true;
}

bool CTextEditSink::OnComposition(const char16_t* text, const std::uint8_t* attributes) {
    static_cast<void>(text);
    static_cast<void>(attributes);
    return false;
}

bool CTextEditSink::SetActive(bool flag) {
    m_model->SetInputActive(flag);
    return true;
}

bool CTextEditSink::OnCaretTimer() {
    m_model->BlinkCaret();
    return true;
}

bool CTextEditSink::OnReturn() {
    m_model->GetListener()->OnReturn(m_model);
    return true;
}

// The listener hears of a deletion only when text was removed: Backspace at
// the start or Delete at the end removes nothing.
bool CTextEditSink::OnBackspace() {
    // The size is compared because DeleteText also returns 1 when it removes nothing.
    const std::size_t before = m_model->m_text.size();
    if (m_model->DeleteText(-UnitsBefore(m_model->m_text, m_model->m_caret)) != 0 && m_model->m_text.size() < before)
        m_model->GetListener()->OnTextDeleted(m_model);
    return true;
}

bool CTextEditSink::OnDelete() {
    const std::size_t before = m_model->m_text.size();
    if (m_model->DeleteText(UnitsAfter(m_model->m_text, m_model->m_caret)) != 0 && m_model->m_text.size() < before)
        m_model->GetListener()->OnTextDeleted(m_model);
    return true;
}

bool CTextEditSink::OnHome() {
    return m_model->JumpCaret(1) != 0;
}

bool CTextEditSink::OnEnd() {
    return m_model->JumpCaret(0) != 0;
}

bool CTextEditSink::OnUp() {
    m_model->GetListener()->OnUp(m_model);
    return true;
}

bool CTextEditSink::OnDown() {
    m_model->GetListener()->OnDown(m_model);
    return true;
}

bool CTextEditSink::OnRight() {
    return m_model->MoveCaret(UnitsAfter(m_model->m_text, m_model->m_caret)) != 0;
}

bool CTextEditSink::OnLeft() {
    return m_model->MoveCaret(-UnitsBefore(m_model->m_text, m_model->m_caret)) != 0;
}

CTextEditModel::CTextEditModel(CInputAreaManager* manager) {
    // A do-nothing listener stands in from the start, so the sink can call GetListener() without a
    // null test.
    m_listener = smart_ptr<ITextEditListener>(new CNullTextEditListener());
    // The sink must exist before the input area, which is given its raw pointer below.
    m_sink = smart_ptr<ITextInputSink>(new CTextEditSink(this));
    m_textImage.Attach(new CTextImage());
    m_textImage->SetRenderFlags(0, 0);
    m_surface.Attach(new CLockableMemoryImage());
    m_inputArea = smart_ptr<CInputArea>(new CInputArea(manager, m_sink.GetPointer()));
    // The handler is a static function; the pointer bound here comes back to it as its context.
    m_inputArea->GetClickHandler().Bind(this, &CTextEditModel::OnAreaClick);
}

CTextEditModel::~CTextEditModel() {
    // Members are destroyed in reverse order of declaration, which would leave the area, declared
    // first, until after the sink, listener and text. Resetting it here lets a last deactivation
    // still find them alive.
    m_inputArea.Reset();
}

const char16_t* CTextEditModel::GetText() {
    return m_text.c_str();
}

// Brings the text image in line with m_text but leaves the surface alone. Each edit calls this
// first and then redraws through Refresh, SetCaret or JumpCaret, since Refresh copies and measures
// this image.
void CTextEditModel::TextChanged() {
    CTextImage* image = GetTextImage();
    image->SetText(m_text.c_str());
    image->Redraw();
}

std::uint32_t CTextEditModel::SetText(const char16_t* text) {
    // The maximum length is not applied here. If 40 units are set under a limit of 32, all 40 stay
    // and InsertText adds nothing until enough are deleted.
    m_text.assign(text != nullptr ? text : u"");
    TextChanged();
    return JumpCaret(0);
}

std::uint32_t CTextEditModel::GetCaret() {
    return m_caret;
}

std::uint32_t CTextEditModel::SetCaret(std::uint32_t index) {
    const std::size_t length = m_text.size();
    m_caret = index > length ? static_cast<std::uint32_t>(length) : index;
    Refresh();
    return 1;
}

std::uint32_t CTextEditModel::MoveCaret(std::int32_t delta) {
    if (delta == 0)
        return 1;
    // 64 bits keep the sum and the negated delta from overflowing, even for the smallest int32.
    const std::int64_t caret = m_caret;
    const std::int64_t length = static_cast<std::int64_t>(m_text.size());
    // Both directions stop at the edge: in a text of 5 units, caret 3 moved by 4 lands on 5, and
    // moved by -5 lands on 0.
    if (delta > 0)
        m_caret = static_cast<std::uint32_t>(caret + delta < length ? caret + delta : length);
    else
        m_caret = static_cast<std::uint32_t>(caret > -static_cast<std::int64_t>(delta) ? caret + delta : 0);
    Refresh();
    return 1;
}

std::uint32_t CTextEditModel::JumpCaret(std::int32_t flag) {
    m_caret = flag == 0 ? static_cast<std::uint32_t>(m_text.size()) : 0;
    Refresh();
    return 1;
}

std::uint32_t CTextEditModel::InsertText(const char16_t* text) {
    const std::uint64_t n = TextLength(text);
    const std::uint64_t length = m_text.size();
    std::uint64_t take = 0;
    // With a limit of 32 and 30 units present, inserting 5 takes only the first 2. A text already
    // at or over the limit takes none.
    if (length + n <= m_maxLength)
        take = n;
    else if (length < m_maxLength)
        take = m_maxLength - length;
    // A cut between the two units of one character would leave half of it.
    if (take != 0 && take < n && IsLeadUnit(text[take - 1]) && IsTrailUnit(text[take]))
        --take;
    // The insertion needs a caret within the text, as std::u16string::insert throws beyond the
    // end. Every method that shortens the text therefore also corrects the caret.
    const std::uint32_t caret = m_caret;
    if (take != 0)
        m_text.insert(caret, text, static_cast<std::size_t>(take));
    TextChanged();
    // Puts the caret behind the inserted units and redraws: 3 units inserted at 2 leave it at 5.
    return SetCaret(static_cast<std::uint32_t>(caret + take));
}

std::uint32_t CTextEditModel::DeleteText(std::int32_t count) {
    if (count == 0)
        return 1;
    const std::int64_t caret = m_caret;
    const std::int64_t length = static_cast<std::int64_t>(m_text.size());
    if (count < 0) {
        // Widened before the sign changes, because the smallest int32 has no positive counterpart.
        const std::int64_t k = -static_cast<std::int64_t>(count);
        // Caret 4 with count -2 erases units 2 and 3 and moves to 2; caret 1 with count -2 erases
        // only unit 0 and moves to 0.
        if (caret > k) {
            m_text.erase(static_cast<std::size_t>(caret - k), static_cast<std::size_t>(k));
            m_caret = static_cast<std::uint32_t>(caret - k);
        } else {
            m_text.erase(0, static_cast<std::size_t>(caret));
            m_caret = 0;
        }
    } else if (caret + count < length) {
        m_text.erase(static_cast<std::size_t>(caret), static_cast<std::size_t>(count));
    } else {
        // Erases up to the end. A caret already there is a valid position for erase and removes
        // nothing.
        m_text.erase(static_cast<std::size_t>(caret));
    }
    TextChanged();
    Refresh();
    return 1;
}

std::uint32_t CTextEditModel::Clear() {
    m_text.clear();
    TextChanged();
    // The old caret may lie beyond the emptied text until this sets it to 0 and redraws.
    return JumpCaret(1);
}

bool CTextEditModel::IsEmpty() {
    return m_text.empty();
}

std::uint16_t CTextEditModel::IsInputActive() {
    return m_inputActive;
}

std::uint32_t CTextEditModel::SetPosition(const POINT* position) {
    if (position == nullptr)
        return 0;
    m_fieldX = position->x;
    m_fieldY = position->y;
    // The model stores no size of its own, so the surface supplies it. Without a surface only the
    // origin is updated and the input area keeps its rectangle.
    if (m_hasSurface) {
        std::uint32_t width = 0, height = 0;
        m_surface->GetSize(&width, &height);
        const RECT rect{m_fieldX, m_fieldY, WrappingSum(m_fieldX, static_cast<std::int32_t>(width)),
                        WrappingSum(m_fieldY, static_cast<std::int32_t>(height))};
        m_inputArea->SetRect(&rect);
    }
    return 1;
}

std::uint32_t CTextEditModel::SetRect(const RECT* rect) {
    if (rect == nullptr)
        return 0;
    m_fieldX = rect->left;
    m_fieldY = rect->top;
    // Widened so that edges far apart, or reversed ones, give a true difference for the tests
    // below.
    const std::int64_t width = static_cast<std::int64_t>(rect->right) - rect->left;
    const std::int64_t height = static_cast<std::int64_t>(rect->bottom) - rect->top;
    // The old surface goes first, so a failed or skipped creation leaves none rather than one of
    // the wrong size.
    m_surface->Destroy();
    m_hasSurface = false;
    if (width > 0 && height > 0 && width <= std::numeric_limits<std::uint32_t>::max() &&
        height <= std::numeric_limits<std::uint32_t>::max() &&
        m_surface->Create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1) != 0) {
        // This only clears the new surface; text and caret appear with the next Refresh, for
        // example from SetText or SetCaret.
        m_surface->FillRect(0, nullptr);
        m_hasSurface = true;
    }
    // Counted even when no surface was made, so that the owner repaints and the old picture
    // disappears.
    ++m_surfaceRevision;
    m_inputArea->SetRect(rect);
    m_inputArea->SetEnabled(true);
    return 1;
}

std::uint32_t CTextEditModel::SetMaxLength(std::uint32_t length) {
    m_maxLength = length;
    return 1;
}

std::uint32_t CTextEditModel::SetCaretColor(std::uint32_t argb) {
    // Does not redraw: the colour is used the next time Refresh paints a visible caret.
    m_caretColor = argb;
    return 1;
}

CTextImage* CTextEditModel::GetTextImage() {
    return m_textImage.Get();
}

interface_ptr<CLockableMemoryImage>* CTextEditModel::GetSurface() {
    // Hands out the holder itself. SetRect destroys and recreates the picture inside the same
    // image object.
    return &m_surface;
}

ITextEditListener* CTextEditModel::GetListener() {
    return m_listener.GetPointer();
}

std::uint32_t CTextEditModel::SetListener(const smart_ptr<ITextEditListener>& listener) {
    // Keeps m_listener from ever becoming empty, which the sink's unguarded calls depend on.
    if (listener.IsEmpty())
        return ResetListener();
    m_listener = listener;
    return 1;
}

std::uint32_t CTextEditModel::ResetListener() {
    m_listener = smart_ptr<ITextEditListener>(new CNullTextEditListener());
    return 1;
}

void CTextEditModel::SetInputActive(bool flag) {
    m_inputActive = flag ? 1 : 0;
    // Hidden on deactivation as well, so a caret caught mid-blink does not stay in an inactive
    // field. The redraw comes before the listener is told.
    m_caretShown = 0;
    Refresh();
    // Held for the call: the listener may replace itself.
    const smart_ptr<ITextEditListener> listener = m_listener;
    listener->OnActiveChanged(this, flag ? 1 : 0);
}

void CTextEditModel::BlinkCaret() {
    // A timer call that arrives while the field is inactive must not bring the caret back.
    if (m_inputActive == 0)
        return;
    m_caretShown = m_caretShown != 0 ? 0 : 1;
    Refresh();
}

std::int32_t CTextEditModel::TextSize() {
    std::int32_t size = 0, ruby = 0;
    GetTextImage()->GetTextSize(&size, &ruby);
    return size;
}

std::uint32_t CTextEditModel::OnAreaClick(void* context, const POINT* point, CInputArea* area) {
    static_cast<void>(area);
    if (context == nullptr || point == nullptr)
        return 0;
    static_cast<CTextEditModel*>(context)->PlaceCaretAt(*point);
    return 1;
}

void CTextEditModel::PlaceCaretAt(const POINT& point) {
    // No cell width: the caret stays.
    if (TextSize() / 2 <= 0)
        return;
    // The caret goes to the character edge nearest the click, the left one
    // of two as near; never between the two units of one character.
    CTextImage* image = GetTextImage();
    // Makes the click relative to the field, as glyph positions are; 64 bits keep the difference
    // from overflowing.
    const std::int64_t dx = static_cast<std::int64_t>(point.x) - m_fieldX;
    std::size_t best = 0;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    std::uint32_t character = 0;
    // Runs up to and including the length, so the edge behind the last character can be chosen
    // too.
    for (std::size_t unit = 0; unit <= m_text.size(); ++unit) {
        // Skipping a trail unit leaves the character index unchanged: unit indexes the string,
        // while character indexes the text image.
        if (unit > 0 && unit < m_text.size() && IsTrailUnit(m_text[unit]) && IsLeadUnit(m_text[unit - 1]))
            continue;
        const std::int32_t x = image->GetGlyphX(0, character++);
        if (x < 0)
            break;
        const std::int64_t distance = dx > x ? dx - x : x - dx;
        // The strict comparison keeps the earlier edge on a tie. With edges at 0, 10 and 20, a
        // click at 15 chooses 10 and one at 16 chooses 20.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = unit;
        }
    }
    SetCaret(static_cast<std::uint32_t>(best));
}

void CTextEditModel::Refresh() {
    // Without a surface the text and caret still change; only the drawing and the input-method
    // positions are left out.
    if (!m_hasSurface)
        return;
    CLockableMemoryImage* surface = m_surface.Get();
    CTextImage* image = GetTextImage();
    // The text is blended on with transparency, so without this clearing the previous glyphs and
    // caret would show through.
    surface->FillRect(0, nullptr);
    BltTransparent(surface, image, 0, 0, nullptr, nullptr, 0);
    const std::int32_t h = TextSize();
    // An empty text has no line to measure: the caret stands at the start.
    const std::int32_t cx = std::max(image->GetGlyphX(0, CharactersBefore(m_text, m_caret)), 0);
    const POINT composition{WrappingSum(m_fieldX, cx), m_fieldY};
    // One text height below the composition point: a field at (100, 50) with the caret at 24 and
    // height 16 gives (124, 50) and (124, 66).
    const POINT candidate{WrappingSum(m_fieldX, cx), WrappingSum(m_fieldY, h)};
    // Gone while the model is destroyed (leaving the manager deactivates it).
    if (CInputArea* area = m_inputArea.GetPointer())
        area->SetImePositions(&composition, &candidate);
    if (m_caretShown != 0) {
        // Drawn after the text so that it lies on top, 2 pixels wide and one text height tall, in
        // surface coordinates without the field's origin.
        const RECT caret{cx, 0, WrappingSum(cx, 2), h};
        surface->FillRect(m_caretColor, &caret);
    }
    // CLineEditor compares this number with the one it last noted to learn that it must repaint.
    ++m_surfaceRevision;
}
