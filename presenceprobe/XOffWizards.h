#pragma once
// The three tuning wizards: a sequence of pages, each a picture, a text and
// one main button. The page before the waiting page starts tracking; the
// waiting page stays until the tuning ends or times out, then the last page's
// button closes the wizard.
//
//   CXOffUIBasic          mode 0, 5 pages, pattern 6049
//   CXOffUIIntermediate   mode 1, 8 pages, pattern 6050
//   CXOffUIAdvance        mode 2, 8 pages, pattern 6051
//
// Bound to the user-interface thread.

#include "presenceprobe/XOffDlg.h"

#include <QRect>

#include <vector>

namespace presenceprobe {

class CTextWindow;

/// One page: the ids of its button label, its text and its picture.
struct WizardPage
{
  int button;
  int text;
  int picture;
};

/// The page lists of the three wizards.
std::vector<WizardPage> basicPages();
std::vector<WizardPage> intermediatePages();
std::vector<WizardPage> advancedPages();

/// What the three wizards share: the page list, the layout and the mouse.
class CXOffUIPages : public CXOffDlg
{
  Q_OBJECT

public:
  /// The text pane's control id.
  static constexpr int kPaneId = 114;

  int CurrentPage() const;
  int PageCount() const;
  const std::vector<WizardPage>& Pages() const;
  /// The page on which the wizard waits for the tuning.
  int WaitingPage() const;
  CTextWindow* TextPane() const;

  QRect PictureRect() const;
  QRect MainButtonRect() const;
  QRect CloseButtonRect() const;
  bool IsMainButtonHovered() const;
  bool IsCloseButtonHovered() const;

  /// The main button released: the next page, tracking started on the page
  /// before the waiting page, nothing on the waiting page, the wizard closed
  /// on the last page.
  void PressMainButton();

protected:
  CXOffUIPages(const WizardServices& services, int mode, bool basicLayout,
               std::vector<WizardPage> pages, QWidget* parent);

  void InitPages() override;
  void DrawPage(QPainter& painter) override;
  void OnPageMouseMove(const QPoint& point) override;
  void OnPageLButtonDown(const QPoint& point) override;
  void OnPageLButtonUp(const QPoint& point) override;
  void ShowFinishPage() override;
  int OnLanguageChanged() override;

private:
  void showPageText();

  int wizardMode_;
  bool basic_;
  std::vector<WizardPage> pages_;
  int page_ = 0;
  bool mainHover_ = false;
  bool closeHover_ = false;
  CTextWindow* pane_ = nullptr;
  QRect picture_;
  QRect button_;
};

class CXOffUIBasic : public CXOffUIPages
{
  Q_OBJECT

public:
  explicit CXOffUIBasic(const WizardServices& services, QWidget* parent = nullptr);
};

class CXOffUIIntermediate : public CXOffUIPages
{
  Q_OBJECT

public:
  explicit CXOffUIIntermediate(const WizardServices& services, QWidget* parent = nullptr);
};

class CXOffUIAdvance : public CXOffUIPages
{
  Q_OBJECT

public:
  explicit CXOffUIAdvance(const WizardServices& services, QWidget* parent = nullptr);
};

} // namespace presenceprobe
