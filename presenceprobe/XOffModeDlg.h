#pragma once
// The mode dialog: the user picks the interface language and one of the three
// tuning modes (basic, intermediate, advanced) and confirms with OK. Its
// controls carry the template's ids, so the language table relabels them.
//
// Bound to the user-interface thread.

#include "presenceprobe/DialogBase.h"

#include <QRect>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QUrl;

namespace presenceprobe {

class CTextWindow;

class CXOffModeDlg : public CDialogBase
{
  Q_OBJECT

public:
  static constexpr int kTemplateId = 6003;
  static constexpr int kBasicRadioId = 6004;
  static constexpr int kIntermediateRadioId = 6005;
  static constexpr int kAdvancedRadioId = 6006;
  static constexpr int kLanguageListId = 6007;
  static constexpr int kLinkId = 6008;
  static constexpr int kLanguageGroupId = 5991;
  static constexpr int kModeGroupId = 5992;
  static constexpr int kPaneId = 110;

  /// The maker's web site, which the link opens.
  static const char* const kMakerWebAddress;

  explicit CXOffModeDlg(QWidget* parent = nullptr);

  /// 0 basic, 1 intermediate, 2 advanced.
  int Mode() const;
  QRadioButton* ModeButton(int mode) const;
  QComboBox* LanguageList() const;
  QGroupBox* LanguageGroup() const;
  QGroupBox* ModeGroup() const;
  QLabel* Link() const;
  CTextWindow* TextPane() const;

  QRect OkButtonRect() const;
  QRect CloseButtonRect() const;
  bool IsOkButtonHovered() const;
  bool IsCloseButtonHovered() const;

  /// How the link opens its address (tests replace it); the desktop's browser
  /// by default.
  void SetUrlOpener(std::function<void(const QUrl&)> opener);

protected:
  void OnInitDialog() override;
  int OnLanguageChanged() override;
  int OnResourceChanged() override;

  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void layOutControls();
  void fillLanguageList();
  void languageSelected(int index);
  void setMode(int mode);

  int mode_ = 0;
  QRadioButton* modeButtons_[3] = {};
  QComboBox* languages_ = nullptr;
  QGroupBox* languageGroup_ = nullptr;
  QGroupBox* modeGroup_ = nullptr;
  QLabel* link_ = nullptr;
  CTextWindow* pane_ = nullptr;
  std::function<void(const QUrl&)> openUrl_;
};

} // namespace presenceprobe
