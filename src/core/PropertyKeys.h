// The key strings of the property dictionary, as the codec service names them.
// Top-level keys, the nested blocks, and the entries inside each block that
// the system reads or writes.
#pragma once

namespace velmora::PropertyKey {

// top level
inline constexpr const char* PixelWidth = "PixelWidth";
inline constexpr const char* PixelHeight = "PixelHeight";
inline constexpr const char* Orientation = "Orientation";
inline constexpr const char* HasAlpha = "HasAlpha";
inline constexpr const char* DPIWidth = "DPIWidth";
inline constexpr const char* DPIHeight = "DPIHeight";
inline constexpr const char* Depth = "Depth";
inline constexpr const char* ColorModel = "ColorModel";
inline constexpr const char* ProfileName = "ProfileName";
// output-only: lossy compression quality handed to the destination
inline constexpr const char* LossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";

// nested blocks
inline constexpr const char* ExifDictionary = "{Exif}";
inline constexpr const char* TIFFDictionary = "{TIFF}";
inline constexpr const char* GPSDictionary = "{GPS}";
inline constexpr const char* IPTCDictionary = "{IPTC}";
inline constexpr const char* ExifAuxDictionary = "{ExifAux}";

// {Exif}
inline constexpr const char* ExifDateTimeOriginal = "DateTimeOriginal";
inline constexpr const char* ExifDateTimeDigitized = "DateTimeDigitized";
inline constexpr const char* ExifOffsetTime = "OffsetTime";
inline constexpr const char* ExifOffsetTimeOriginal = "OffsetTimeOriginal";
inline constexpr const char* ExifOffsetTimeDigitized = "OffsetTimeDigitized";
inline constexpr const char* ExifPixelXDimension = "PixelXDimension";
inline constexpr const char* ExifPixelYDimension = "PixelYDimension";

// {TIFF}
inline constexpr const char* TIFFOrientation = "Orientation";
inline constexpr const char* TIFFSoftware = "Software";
inline constexpr const char* TIFFDateTime = "DateTime";
inline constexpr const char* TIFFMake = "Make";
inline constexpr const char* TIFFModel = "Model";

// {GPS}
inline constexpr const char* GPSLatitude = "Latitude";
inline constexpr const char* GPSLatitudeRef = "LatitudeRef";
inline constexpr const char* GPSLongitude = "Longitude";
inline constexpr const char* GPSLongitudeRef = "LongitudeRef";
inline constexpr const char* GPSAltitude = "Altitude";
inline constexpr const char* GPSAltitudeRef = "AltitudeRef";
inline constexpr const char* GPSTimeStamp = "TimeStamp";
inline constexpr const char* GPSDateStamp = "DateStamp";

}  // namespace velmora::PropertyKey
