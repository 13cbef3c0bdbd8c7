/*
 * Looks up the built-in dialog texts by number, ids 6010 to 6028, Chinese except for the last two,
 * in a hash that is filled once.
 */
#include "presenceprobe/StringTable.h"

#include <QHash>

namespace presenceprobe {

QString builtInString(int id)
{
  // The first call fills the table and later calls only read it. The keys are plain numbers that
  // have to match the StringId values in the header; the compiler does not compare the two, so a
  // new id needs an entry in both places.
  static const QHash<int, QString> table = {
      {6010, QStringLiteral("开始")},
      {6011, QStringLiteral("下一步")},
      {6012, QStringLiteral("设置")},
      {6013, QStringLiteral("完成")},
      {6014, QStringLiteral("当您初次使用3D笔记本，或者当您使用的过程中3D效果并不理想，请选择一种适"
                            "合您的方法来调整跟踪参数，以便使您拥有更加舒适的3D之旅。")},
      {6015, QStringLiteral("当您第一次使用本电脑产品，或者，当3D显示效果不佳时，请根据以下步骤来调"
                            "整机器的追踪参数，以保证您能获得最好的3D体验。")},
      {6016,
       QStringLiteral("现在，请坐在3D笔记本前，确保您所处位置的光线充足，面部没有任何遮挡。")},
      {6017, QStringLiteral("请确保您的脸部被正确跟踪。")},
      {6018, QStringLiteral("闭上您的右眼（请不要遮挡右眼，只是闭上右眼）。")},
      {6019, QStringLiteral("闭上您的左眼（请不要遮挡左眼，只是闭上左眼）。")},
      {6020, QStringLiteral(
                 "在弹出调整图片的界面里，一共有五个立体的“3D”字样，中间一个大的“3D”，四角四个小的“"
                 "3D”，此时，通过键盘上的左右键（←和→）对立体显示效果进行调整。当调整到这样的情况："
                 "中间大的“3D”字样在视觉上凸出屏幕，四角上四个小的“3D”字样在视觉上凹进屏幕，并且用"
                 "户视觉感觉舒适。调整到这种状态就表明已经调整到了较好合适的视觉效果。这时，可以按"
                 "下键盘上回车键对调整效果进行确认。如果想取消此次调整，可以按ESC键退出调整。")},
      {6021,
       QStringLiteral(
           "使用键盘上的“→” 键和“←”键来进行调节，一直调节到您只看到纯正的红色的阿拉伯数字1为止。")},
      {6022, QStringLiteral(
                 "使用键盘上的“→” "
                 "键和“←”键来进行调节，一直调节到您只看到纯正的绿色的阿拉伯数字2为止。重复步骤1-"
                 "4，直到您的左眼（闭右眼）能看到纯正的红色阿拉伯数字1的同时您的右眼（闭左眼）能看"
                 "到纯正的绿色阿拉伯数字2。点击回车键，调整完毕。请享受您的3D之旅！如果想取消此次调"
                 "整，可以按ESC键退出调整。")},
      {6023,
       QStringLiteral("使用键盘上的“→” 键和“←”键来进行调节，一直调节到您只看到一个纯红的图为止。")},
      {6024, QStringLiteral(
                 "使用键盘上的“→” "
                 "键和“←”键来进行调节，一直调节到您只看到一个纯绿的图为止。重复步骤1-"
                 "4，直到您的左眼（闭右眼）能看到纯红图的同时您的右眼（闭左眼）能看到纯绿的图。点击"
                 "回车键，调整完毕。请享受您的3D之旅！如果想取消此次调整，可以按ESC键退出调整。")},
      {6025, QStringLiteral("完成！")},
      {6026, QStringLiteral("确定")},
      {6027, QStringLiteral(
                 "Head Tracking Timeout. please check your light environment and start again.")},
      {6028, QStringLiteral("You have another Calibrix in running.")},
  };
  // value() gives a default-constructed QString for an absent key such as 6029 and adds nothing to
  // the table. The returned QString shares its data with the stored one, so even the long
  // instructions are not duplicated by a call.
  return table.value(id);
}

} // namespace presenceprobe
