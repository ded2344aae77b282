#pragma once

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace quorvane {

class AppState;

// The facts of a Mayday call, asked in Russian: the position (latitude and longitude, or a
// bearing and distance from a place), what happened (a kind from the list and the skipper's own
// words, translated), and the persons on board. Every change goes to the state's Mayday
// details, which composing the request reads.
class MaydayForm : public QWidget {
    Q_OBJECT
  public:
    explicit MaydayForm(AppState* app, QWidget* parent = nullptr);

    QComboBox* positionKind() const { return positionKind_; }
    QSpinBox* latitudeDegrees() const { return latDegrees_; }
    QDoubleSpinBox* latitudeMinutes() const { return latMinutes_; }
    QComboBox* latitudeHemisphere() const { return latHemisphere_; }
    QSpinBox* longitudeDegrees() const { return lonDegrees_; }
    QDoubleSpinBox* longitudeMinutes() const { return lonMinutes_; }
    QComboBox* longitudeHemisphere() const { return lonHemisphere_; }
    QSpinBox* bearing() const { return bearing_; }
    QDoubleSpinBox* distance() const { return distance_; }
    QLineEdit* place() const { return place_; }
    QComboBox* distress() const { return distress_; }
    QLineEdit* details() const { return details_; }
    QSpinBox* persons() const { return persons_; }

  private:
    void publish();
    void follow();

    AppState* app_;
    QComboBox* positionKind_;
    QWidget* coordinates_;
    QWidget* bearingRow_;
    QSpinBox* latDegrees_;
    QDoubleSpinBox* latMinutes_;
    QComboBox* latHemisphere_;
    QSpinBox* lonDegrees_;
    QDoubleSpinBox* lonMinutes_;
    QComboBox* lonHemisphere_;
    QSpinBox* bearing_;
    QDoubleSpinBox* distance_;
    QLineEdit* place_;
    QComboBox* distress_;
    QLineEdit* details_;
    QSpinBox* persons_;
    bool following_ = false;
    bool publishing_ = false;
};

}  // namespace quorvane
