function varargout = kivread(varargin)
%KIVREAD Read a KIVFileLib2 data file (Zaltor, Mirvex or Vistrel) into a struct.
%   S = KIVREAD(FILE) reads every record of FILE.
%   S = KIVREAD(FILE, NAME, VALUE, ...) reads with these options:
%
%     'segment'       only this segment (a number from 1); default every segment in turn
%     'from', 'to'    a window in each segment, in milliseconds from the segment's start: the
%                     records whose time t in seconds from the segment's start satisfies
%                     from/1000 <= t < to/1000, with t = (video field - 1) / rate (Zaltor,
%                     Mirvex) or (record - 1) / rate (Vistrel); the same rule as kivfile's
%                     --from/--to and Python's start_ms/end_ms
%     'timeFormat'    'old' (items time and total_secs, the default) or 'new' (time_secs)
%     'rate'          the exact record rate in hertz (SetExactUpdateRate)
%     'lost'          'drop' (the default: the records as stored) or 'nan': the rate grid, one
%                     row for every video field (Vistrel: every scene-camera frame) from a
%                     segment's first record read to its last, the lost ones too; a lost row
%                     has its segment, field number and time items filled in, NaN in the
%                     other numeric items, false in the logical ones and '' in the texts;
%                     every integer item is then given as double (its stored values exactly),
%                     so that NaN can mark a lost row and nanmean and friends skip it;
%                     data.lost tells the lost rows
%     'invalid'       'keep' (the default) or 'nan': an eye's gaze and pupil items are NaN
%                     where that eye's pupil recognition item is false (such an item stored
%                     as an integer is then given as double)
%     'recordingTime' true adds data.recording_time: seconds on the recording's own clock
%                     (the segment's start time plus t for Zaltor and Mirvex, the time
%                     stamp's seconds for Vistrel)
%     'errors'        'raise' (the default) or 'keep': on a file damaged after its first
%                     records, return the records read before the damage and issue the
%                     warning kivfile:damaged, which names the segment and the record
%     'module'        the path of the KIVFileLib2 module to load (else KIVFILELIB2_MODULE,
%                     the registered server, or the module beside kivread.mex or in the
%                     library folder)
%
%   S has the fields
%     file       the path given
%     header     the file's header record (texts as char, numbers as double)
%     items      1xN cell of the item names, in the file's order
%     columns    1xN cell: the field of S.data that holds each item (see below)
%     segments   struct array, one per segment: segment, numberDataRecords, startTime,
%                stopTime, startVideoAnnotationCount, startVideoAnnotationCountRightEye
%     overtimes  struct array, one per overtime entry: overtimeNo, overtimeCount, segment,
%                videoFieldCount, fileFieldCount
%     events     the events of the window, one row each, as columns: onset (recording time,
%                s), duration (s), kind ('mark', 'xdat', 'lost', 'segment_start',
%                'segment_end', 'video', 'blink', 'track_loss'), value (the mark, the new
%                XDAT value, the fields lost, the segment, the last record of a blink or
%                track loss; NaN for 'video'), text (the scene video's path of a 'video'
%                event), channel (the item of a 'mark' or 'xdat', the eye's recognition item
%                of a 'blink' or 'track_loss'), segment, record
%     data       one column vector per item, in the type it is stored in: int8, uint8,
%                int16, uint16, int32, uint32, single, double, logical, and texts as a cell
%                column of char
%
%   The field of an item is its column key (a name the file holds more than once gets .1,
%   .2, ... as in Python's columns) made a valid name: every character other than a letter,
%   a digit or '_' becomes '_', a name that does not begin with a letter gets an 'x' before
%   it, and a name already taken gets _1, _2, ...; so video_field_# is data.video_field__.
%   Use S.data.(S.columns{k}) for the item S.items{k}.
%
%   Errors have the identifiers kivfile:usage (an option or value kivread does not take),
%   kivfile:open (the file or the module cannot be opened) and kivfile:read (the file opened
%   but a segment or record cannot be read); the message names the file, the step, the
%   segment and the record where they apply, and gives the library's reason.
%
%   Example
%     s = kivread('examples/mirvex_binocular.eyd', 'segment', 1, 'from', 0, 'to', 100, ...
%                 'timeFormat', 'new');
%     plot(s.data.time_secs, s.data.left_pupil_diam)
%
%   kivread is a MEX function (kivread.cpp); this file holds its help.
  error('kivfile:open', ['kivread: kivread.mex is not built or not beside kivread.m ', ...
         '(build it with CMake and mkoctfile, or with MATLAB''s mex; see README.md)']);
end
