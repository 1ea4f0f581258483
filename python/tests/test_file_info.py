"""What a file object tells about the file: header, items, segments, overtimes, video."""

import os

import kivfile

MIRVEX_MONOCULAR_OLD_ITEMS = [
    "segment", "video_field_#", "time", "total_secs", "pupil_recogn", "CR_recogn", "hdtrk_enabled",
    "overtime_count", "mark_value", "XDAT", "pupil_pos_horz", "pupil_pos_vert", "pupil_diam",
    "horz_gaze_coord", "vert_gaze_coord", "CR_pos_horz", "CR_pos_vert", "head_distance",
]


def test_mirvex_header_items_segments_overtimes(fixture):
    path = fixture("mirvex_monocular.dat")
    with kivfile.open(path) as f:
        # The text header's values keep the CR of their CR LF line ends, as the reader gives them.
        assert f.header == {
            "eyedat_file_name": path,
            "version": 2,
            "system_type": "5000\r",
            "monocular_or_binocular": "Monocular\r",
            "eyd_or_ehd": "EYD\r",
            "update_rate": 60,
            "distance_units": "inches\r",
            "angle_units": "degrees\r",
            "user_description": "Reading task, subject 7\r",
            "creation_time": "03/02/2026 10:15:42\r",
            "number_of_segments": 2,
            "number_of_overtimes": 1,
        }
        assert f.items == MIRVEX_MONOCULAR_OLD_ITEMS
        assert f.segments == [
            {"segment": 1, "numberDataRecords": 4, "startTime": 2.0, "stopTime": 124 / 60,
             "startVideoAnnotationCount": 17, "startVideoAnnotationCountRightEye": 0},
            {"segment": 2, "numberDataRecords": 5, "startTime": 10.0, "stopTime": 607 / 60,
             "startVideoAnnotationCount": 23, "startVideoAnnotationCountRightEye": 0},
        ]
        assert f.overtimes == [
            {"overtimeNo": 1, "overtimeCount": 2, "segment": 2, "videoFieldCount": 5, "fileFieldCount": 3}
        ]
        assert f.video == (False, "", 0)


def test_item_names_follow_the_time_format_of_the_open(fixture):
    with kivfile.open(fixture("mirvex_monocular.dat"), time_format="new") as f:
        assert f.items == ["segment", "video_field_#", "time_secs"] + MIRVEX_MONOCULAR_OLD_ITEMS[4:]
    with kivfile.open(fixture("zaltor_monocular.eyd"), time_format="new") as f:
        assert f.items == [
            "segment", "video_field_#", "time_secs", "pupil_recogn", "CR_recogn", "overtime_count",
            "horz_gaze_coord", "vert_gaze_coord", "pupil_diam", "XDAT", "mark_value",
        ]


def test_vistrel_header_video_and_exact_rate(fixture):
    path = fixture("vistrel_video.csv")
    with kivfile.open(path, rate=25.0) as f:
        assert f.header == {
            "eyedat_file_name": path,
            "version": 602,
            "system_type": "Vistrel",
            "monocular_or_binocular": "monocular",
            "eyd_or_ehd": "EYD",
            "update_rate": 30,
            "distance_units": "",
            "angle_units": "",
            "user_description": "Vistrel Data File",
            "creation_time": "",
            "number_of_segments": 1,
            "number_of_overtimes": 0,
        }
        assert f.items == [
            "sample", "time_secs", "frame", "time_stamp", "horz_gaze_coord", "vert_gaze_coord", "pupil_diam",
            "pupil_pos_horz", "pupil_pos_vert", "cr_pos_horz", "cr_pos_vert", "pupil_recogn", "CR_recogn",
            "mouseX", "mouseY",
        ]
        # The exact rate replaces the nominal 30 for the segment's stop time only.
        assert f.segments == [
            {"segment": 1, "numberDataRecords": 300, "startTime": 0.0, "stopTime": 12.0,
             "startVideoAnnotationCount": 100, "startVideoAnnotationCountRightEye": 100}
        ]
        assert f.overtimes == []
        # The video is first named on the fifth line.
        assert f.video == (True, "scene_0001.avi", 5)


def test_zaltor_header(fixture):
    path = fixture("zaltor_binocular.ehd")
    with kivfile.open(path) as f:
        assert f.header == {
            "eyedat_file_name": path,
            "version": 130,
            "system_type": "ETS",
            "monocular_or_binocular": "Binocular",
            "eyd_or_ehd": "EHD",
            "update_rate": 60,
            "distance_units": "",
            "angle_units": "",
            "user_description": "Model Zaltor data file",
            "creation_time": "MAR 14, 2003  9:5:30.25",
            "number_of_segments": 1,
            "number_of_overtimes": 0,
        }
        assert [s["numberDataRecords"] for s in f.segments] == [90]
        assert f.overtimes == []
        assert f.video == (False, "", 0)


def test_context_manager_closes_and_repeated_names_get_unique_columns(fixture):
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        assert not f.closed
        assert f.columns == f.items
    assert f.closed
    f.close()  # a second close does nothing
    assert kivfile._unique_names(["a", "b", "a", "a.1", "a"]) == ["a", "b", "a.1", "a.1.1", "a.2"]


def test_path_objects_and_names_beyond_ascii(fixture, tmp_path):
    import shutil

    path = tmp_path / "Müller – Lesetest.csv"
    shutil.copyfile(fixture("vistrel_plain.csv"), path)
    with kivfile.open(path) as f:
        assert f.header["eyedat_file_name"] == str(path)
        assert f.segments[0]["numberDataRecords"] == 45


def test_names_beyond_the_code_page_and_names_that_are_not_utf8(fixture, tmp_path):
    import shutil

    # Every format, by names that no code page holds and by names whose bytes are not UTF-8
    # (which Python passes with surrogate escapes); the header gives the name back as passed.
    sources = {
        ".eyd": fixture("zaltor_monocular.eyd"),
        ".dat": fixture("mirvex_monocular.dat"),
        ".csv": fixture("vistrel_plain.csv"),
    }
    names = [
        "Иванов".encode(), "李明 扫视".encode(), "\U0001F441 scene".encode(),
        b"Lauf \xfc\xff", b"cut \xe6\x9d", b"\x80\xbf",
    ]
    for stem in names:
        for suffix, source in sources.items():
            raw = bytes(tmp_path) + b"/" + stem + suffix.encode()
            shutil.copyfile(source, raw)
            for path in (os.fsdecode(raw), raw):
                with kivfile.open(path) as f:
                    assert f.header["eyedat_file_name"] == os.fsdecode(raw), (stem, suffix)
                    assert f.segments[0]["numberDataRecords"] > 0
