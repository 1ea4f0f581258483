function kivread_test(kivfile, examples, make_fixtures, tmp)
% KIVREAD_TEST  kivread against kivfile's export of the same files: every bundled sample and
% every file of the Python tests' fixtures, in both time formats and a table of windows; the
% header, segments and overtimes against kivfile info --json; the errors and their identifiers.
% Run by ctest in octave-cli; any failure ends Octave with status 1.
  failures = {};
  if exist(tmp, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(tmp, 's');
  end
  mkdir(tmp);
  [status, listing] = system(sprintf('"%s" "%s"', make_fixtures, tmp));
  if status ~= 0
    error('kivread_test:fixtures', 'kivfile_make_fixtures failed with status %d', status);
  end
  fixtures = strsplit(strtrim(listing), "\n");
  files = {};
  samples = dir(examples);
  for k = 1:numel(samples)
    if ~samples(k).isdir && any(regexp(samples(k).name, '\.(eyd|ehd|csv)$'))
      files{end+1} = fullfile(examples, samples(k).name);
    end
  end
  if numel(files) < 4
    error('kivread_test:samples', 'expected the four bundled samples in %s', examples);
  end
  for k = 1:numel(fixtures)
    files{end+1} = fullfile(tmp, fixtures{k});
  end

  % Windows: kivread's options and kivfile's for the same window.
  windows = {
    {}, '';
    {'segment', 1}, '--segment 1';
    {'from', 0, 'to', 100}, '--from 0 --to 100';
    {'segment', 1, 'from', 50, 'to', 150}, '--segment 1 --from 50 --to 150';
    {'from', 17, 'to', 34}, '--from 17 --to 34';
    {'from', 100, 'to', 100}, '--from 100 --to 100';
    {'from', 3600000}, '--from 3600000';
    {'from', -5, 'to', 100}, '--from -5 --to 100';
    {'rate', 50, 'from', 0, 'to', 100}, '--rate 50 --from 0 --to 100';
  };
  compared = 0;
  for k = 1:numel(files)
    for format = {'old', 'new'}
      for w = 1:rows(windows)
        [ok, why] = compare_with_export(kivfile, files{k}, format{1}, windows{w, 1}, windows{w, 2}, tmp);
        compared = compared + 1;
        if ~ok
          failures{end+1} = sprintf('%s, timeFormat %s, window {%s}: %s', files{k}, format{1}, ...
                                    option_text(windows{w, 1}), why);
        end
      end
    end
    for w = 1:rows(windows)
      [ok, why] = compare_events(kivfile, files{k}, windows{w, 1}, windows{w, 2}, tmp);
      if ~ok
        failures{end+1} = sprintf('%s, window {%s}: events: %s', files{k}, option_text(windows{w, 1}), why);
      end
      [ok, why] = check_grid(files{k}, windows{w, 1});
      if ~ok
        failures{end+1} = sprintf('%s, window {%s}: lost/invalid: %s', files{k}, option_text(windows{w, 1}), why);
      end
    end
    [ok, why] = compare_with_info(kivfile, files{k}, tmp);
    if ~ok
      failures{end+1} = sprintf('%s: info: %s', files{k}, why);
    end
  end

  failures = [failures, check_types(examples), check_recording_time(examples), ...
              check_errors(examples, tmp)];

  printf('kivread_test: %d reads compared with kivfile export over %d files\n', compared, numel(files));
  if ~isempty(failures)
    printf('FAILED: %s\n', failures{:});
    exit(1);
  end
  printf('kivread_test: all passed\n');
end

function text = option_text(options)
  parts = cellfun(@(v) num2str(v), options, 'UniformOutput', false);
  text = strjoin(parts, ', ');
end

% kivfile export of a file as a cell table of texts: the names and the rows; status its exit status.
function [names, cells, status, errtext] = cli_export(kivfile, file, format, cli_window, tmp)
  err = fullfile(tmp, 'cli_stderr.txt');
  [status, out] = system(sprintf('"%s" export "%s" --format tsv --time-format %s %s 2>"%s"', ...
                                 kivfile, file, format, cli_window, err));
  errtext = fileread(err);
  names = {};
  cells = cell(0, 0);
  lines = strsplit(out, "\n", "CollapseDelimiters", false);
  if isempty(lines) || isempty(lines{1})
    return;
  end
  names = strsplit(lines{1}, "\t", "CollapseDelimiters", false);
  body = lines(2:end);
  body = body(~cellfun(@isempty, body));
  cells = cell(numel(body), numel(names));
  for r = 1:numel(body)
    fields = strsplit(body{r}, "\t", "CollapseDelimiters", false);
    if numel(fields) ~= numel(names)
      error('kivread_test:export', 'row %d of the export of %s has %d fields for %d names', r, file, ...
            numel(fields), numel(names));
    end
    cells(r, :) = cellfun(@tsv_text, fields, 'UniformOutput', false);
  end
end

% A TSV field as the text it stands for (kivfile writes tab, line breaks and backslash escaped).
function text = tsv_text(field)
  text = strrep(field, '\\', char(1));
  text = strrep(strrep(strrep(text, '\t', "\t"), '\n', "\n"), '\r', "\r");
  text = strrep(text, char(1), '\');
end

% The same read through kivread and through kivfile export; the export's exit status says what
% kivread must do: 0 the same rows, 3 a kivfile:open error, 4 a kivfile:read error and, with
% 'errors' 'keep', the rows kivfile wrote before the damage and a kivfile:damaged warning.
function [ok, why] = compare_with_export(kivfile, file, format, window, cli_window, tmp)
  ok = false;
  why = '';
  [names, cells, status, errtext] = cli_export(kivfile, file, format, cli_window, tmp);
  args = [{file, 'timeFormat', format}, window];
  switch status
    case 0
      try
        s = kivread(args{:});
      catch err
        why = sprintf('kivread failed where kivfile exported: %s: %s', err.identifier, err.message);
        return;
      end
    case 2
      [ok, why] = expect_error(args, 'kivfile:usage', '');
      return;
    case 3
      [ok, why] = expect_error(args, 'kivfile:open', file);
      return;
    case 4
      [ok, why] = expect_error(args, 'kivfile:read', file);
      if ~ok
        return;
      end
      lastwarn('');
      s = kivread(args{:}, 'errors', 'keep');
      [message, id] = lastwarn();
      if ~strcmp(id, 'kivfile:damaged') || isempty(strfind(message, 'segment'))
        why = sprintf('errors keep gave the warning "%s" (%s)', message, id);
        ok = false;
        return;
      end
    otherwise
      why = sprintf('kivfile export exited %d: %s', status, errtext);
      return;
  end
  [ok, why] = same_table(s, names, cells);
end

function [ok, why] = expect_error(args, identifier, names)
  ok = false;
  why = '';
  try
    kivread(args{:});
    why = sprintf('kivread succeeded where %s was expected', identifier);
  catch err
    if ~strcmp(err.identifier, identifier)
      why = sprintf('kivread raised %s ("%s") where %s was expected', err.identifier, err.message, identifier);
    elseif ~isempty(names) && isempty(strfind(err.message, names))
      why = sprintf('the message "%s" does not name %s', err.message, names);
    else
      ok = true;
    end
  end
end

function [ok, why] = same_table(s, names, cells)
  ok = false;
  why = '';
  if ~isequal(s.items, names)
    why = sprintf('items {%s} where kivfile gave {%s}', strjoin(s.items, ','), strjoin(names, ','));
    return;
  end
  fields = fieldnames(s.data)';
  if numel(s.columns) ~= numel(s.items) || ~isequal(fields(1:numel(s.columns)), s.columns) || ...
     ~isequal(fields(numel(s.columns) + 1:end), {'lost'}) || any(s.data.lost)
    why = 'the data fields are not the columns in item order and lost (all false)';
    return;
  end
  for i = 1:numel(names)
    column = s.data.(s.columns{i});
    texts = cells(:, i);
    if ~iscolumn(column) && ~(isempty(column) && size(column, 2) == 1)
      why = sprintf('%s is not a column vector', names{i});
      return;
    end
    if numel(column) ~= numel(texts)
      why = sprintf('%s holds %d values where kivfile wrote %d rows', names{i}, numel(column), numel(texts));
      return;
    end
    if islogical(column)
      if ~all(strcmp(texts, 'true') | strcmp(texts, 'false'))
        why = sprintf('%s is logical where kivfile wrote other values than true and false', names{i});
        return;
      end
      same = isequal(column, strcmp(texts, 'true'));
    elseif iscell(column)
      same = isequal(column, texts);
    elseif isa(column, 'single') || isa(column, 'double')
      expected = cast(str2double(texts), class(column));
      same = isequal(size(expected), size(column)) && all(expected == column | (isnan(expected) & isnan(column)));
    elseif isinteger(column)
      numbers = str2double(texts);
      same = all(numbers == round(numbers)) && isequal(cast(numbers, class(column)), column) && ...
             isequal(double(column), numbers);
    else
      why = sprintf('%s is of class %s', names{i}, class(column));
      return;
    end
    if ~same
      why = sprintf('the values of %s (%s) differ from kivfile''s', names{i}, class(column));
      return;
    end
  end
  ok = true;
end

% s.events against kivfile events of the same window.
function [ok, why] = compare_events(kivfile, file, window, cli_window, tmp)
  ok = false;
  why = '';
  err = fullfile(tmp, 'cli_stderr.txt');
  [status, out] = system(sprintf('"%s" events "%s" --format tsv %s 2>"%s"', kivfile, file, cli_window, err));
  if status ~= 0
    ok = true;  % a refused or damaged file: compared through the export above
    return;
  end
  try
    s = kivread(file, window{:});
  catch err
    why = sprintf('kivread failed where kivfile events succeeded: %s', err.message);
    return;
  end
  lines = strsplit(out, "\n", "CollapseDelimiters", false);
  lines = lines(~cellfun(@isempty, lines));
  names = strsplit(lines{1}, "\t", "CollapseDelimiters", false);
  if ~isequal(names, {'onset', 'duration', 'kind', 'value', 'channel', 'segment', 'record'})
    why = sprintf('kivfile events wrote the columns %s', strjoin(names, ','));
    return;
  end
  e = s.events;
  if numel(e.onset) ~= numel(lines) - 1
    why = sprintf('%d events where kivfile gave %d', numel(e.onset), numel(lines) - 1);
    return;
  end
  for r = 2:numel(lines)
    f = cellfun(@tsv_text, strsplit(lines{r}, "\t", "CollapseDelimiters", false), 'UniformOutput', false);
    k = r - 1;
    if isnan(e.value(k))
      value_same = same_text(e.text{k}, f{4});
    else
      value_same = e.value(k) == str2double(f{4}) && isempty(e.text{k});
    end
    if e.onset(k) ~= str2double(f{1}) || e.duration(k) ~= str2double(f{2}) || ~strcmp(e.kind{k}, f{3}) || ...
       ~value_same || ~same_text(e.channel{k}, f{5}) || e.segment(k) ~= str2double(f{6}) || e.record(k) ~= str2double(f{7})
      why = sprintf('event %d differs: %s', k, lines{r});
      return;
    end
  end
  ok = true;
end

function same = same_text(a, b)
  same = (isempty(a) && isempty(b)) || strcmp(a, b);
end

% lost='nan' and invalid='nan' against the records as stored: the stored rows are unchanged on
% the grid, a lost row has NaN in every float item but the time items, and the 'lost' events
% count its rows; an eye's gaze and pupil values are missing exactly where its pupil
% recognition is false.
function [ok, why] = check_grid(file, window)
  ok = false;
  why = '';
  try
    stored = kivread(file, window{:}, 'recordingTime', true);
  catch
    ok = true;  % refused or damaged files: compared through the export above
    return;
  end
  grid = kivread(file, window{:}, 'lost', 'nan', 'recordingTime', true);
  lost = grid.data.lost;
  if ~islogical(lost) || any(stored.data.lost)
    why = 'the lost column is not logical, or marks rows of a read without lost rows';
    return;
  end
  lost_fields = sum(grid.events.value(strcmp(grid.events.kind, 'lost')));
  if numel(lost) ~= numel(stored.data.lost) + lost_fields
    why = sprintf('%d rows on the grid for %d stored and %d lost fields', numel(lost), numel(stored.data.lost), lost_fields);
    return;
  end
  for k = 1:numel(grid.columns)
    a = stored.data.(stored.columns{k});
    b = grid.data.(grid.columns{k});
    % An integer item is double on the grid, so that NaN marks its lost rows.
    expected_class = class(a);
    if isinteger(a)
      expected_class = 'double';
    end
    if isinteger(a)
      a = double(a);
    end
    if ~strcmp(class(b), expected_class) || ~isequal(b(~lost), a)
      why = sprintf('%s: the stored rows differ on the grid', grid.items{k});
      return;
    end
    filled = {'total_secs', 'time_secs', 'segment', 'video_field_#', 'sample', 'frame'};
    if isfloat(b) && any(~isnan(b(lost))) && ~any(strcmp(grid.items{k}, filled))
      why = sprintf('%s: a lost row holds a value', grid.items{k});
      return;
    end
    % Every format fills these (Zaltor leaves its record numbers and the times made of them).
    if any(strcmp(grid.items{k}, {'segment', 'sample', 'frame', 'total_secs'})) && any(isnan(b(lost)))
      why = sprintf('%s: a lost row misses its place or time', grid.items{k});
      return;
    end
  end
  times = grid.data.recording_time;
  if ~isequal(times(~lost), stored.data.recording_time)
    why = 'the recording times of the stored rows differ on the grid';
    return;
  end

  invalid = kivread(file, window{:}, 'invalid', 'nan');
  items = invalid.items;
  for k = 1:numel(items)
    name = items{k};
    if isempty(regexp(name, 'gaze|pupil')) || ~isempty(regexp(name, 'pupil_recogn'))
      continue;
    end
    eye = regexp(name, '^(left_|right_)', 'match', 'once');
    recognition = find(strcmp(items, [eye 'pupil_recogn']));
    if isempty(recognition)
      continue;
    end
    recognised = stored.data.(stored.columns{recognition});
    values = invalid.data.(invalid.columns{k});
    original = stored.data.(stored.columns{k});
    if ~isfloat(values) || ~isequal(isnan(values), ~recognised | isnan(double(original))) || ...
       ~isequal(values(recognised), cast(original(recognised), class(values)))
      why = sprintf('%s is not missing exactly where %spupil_recogn is false', name, eye);
      return;
    end
  end
  ok = true;
end

% header, segments and overtimes against kivfile info --json.
function [ok, why] = compare_with_info(kivfile, file, tmp)
  ok = false;
  why = '';
  [status, out] = system(sprintf('"%s" info --json "%s" 2>"%s"', kivfile, file, fullfile(tmp, 'cli_stderr.txt')));
  if status ~= 0
    ok = true;  % a file kivfile cannot show is compared through its export's status above
    return;
  end
  info = jsondecode(out);
  try
    s = kivread(file);
  catch err
    try
      s = kivread(file, 'errors', 'keep');
    catch err
      why = sprintf('kivread failed where kivfile info succeeded: %s', err.message);
      return;
    end
  end
  for name = fieldnames(info.header)'
    expected = info.header.(name{1});
    actual = s.header.(name{1});
    if ischar(actual) && isempty(actual) && isempty(expected)
      continue;
    end
    if ~isequal(actual, expected)
      why = sprintf('header.%s differs', name{1});
      return;
    end
  end
  if ~isequal(fieldnames(s.header), fieldnames(info.header))
    why = 'the header fields differ from kivfile info''s';
    return;
  end
  if ~same_records(s.segments, info.segments) || ~same_records(s.overtimes, info.overtimes)
    why = 'segments or overtimes differ from kivfile info''s';
    return;
  end
  ok = true;
end

function same = same_records(structs, decoded)
  if isempty(decoded)
    same = isempty(structs);
    return;
  end
  if iscell(decoded)
    decoded = [decoded{:}];
  end
  same = numel(structs) == numel(decoded) && isequal(fieldnames(structs), fieldnames(decoded));
  for k = 1:numel(structs)
    for name = fieldnames(structs)'
      same = same && isequal(structs(k).(name{1}), decoded(k).(name{1}));
    end
  end
end

% The stored types reach MATLAB as they are: booleans as logical (csvread reads them as 0),
% integers as integers, single as single, texts as cells of char.
function failures = check_types(examples)
  failures = {};
  expected = {
    'mirvex_binocular.eyd', 'left_pupil_recogn', 'logical';
    'mirvex_binocular.eyd', 'segment', 'int32';
    'mirvex_binocular.eyd', 'left_pupil_diam', 'single';
    'mirvex_binocular.eyd', 'total_secs', 'double';
    'mirvex_binocular.eyd', 'time', 'cell';
    'vistrel_scene.csv', 'time_stamp', 'cell';
    'vistrel_scene.csv', 'pupil_recogn', 'logical';
    'zaltor_monocular.eyd', 'pupil_recogn', 'logical';
  };
  for k = 1:rows(expected)
    s = kivread(fullfile(examples, expected{k, 1}));
    column = s.data.(s.columns{strcmp(s.items, expected{k, 2})});
    if ~strcmp(class(column), expected{k, 3})
      failures{end+1} = sprintf('%s: %s is %s, not %s', expected{k, 1}, expected{k, 2}, class(column), expected{k, 3});
    end
  end
  s = kivread(fullfile(examples, 'mirvex_binocular.eyd'), 'segment', 1);
  if ~isequal(s.columns{2}, 'video_field__') || ~isfield(s.data, 'video_field__')
    failures{end+1} = 'video_field_# is not data.video_field__';
  end
  % An empty window still gives every column its stored type.
  s = kivread(fullfile(examples, 'mirvex_binocular.eyd'), 'from', 100, 'to', 100);
  if ~islogical(s.data.left_pupil_recogn) || ~isempty(s.data.left_pupil_recogn) || ~iscell(s.data.time)
    failures{end+1} = 'an empty window does not keep the stored types';
  end
end

% recording_time: the segment's start plus t, equal to total_secs where no exact rate is set
% (Zaltor and Mirvex), time_secs for Vistrel; non-decreasing within a segment.
function failures = check_recording_time(examples)
  failures = {};
  for name = {'mirvex_binocular.eyd', 'zaltor_monocular.eyd', 'zaltor_binocular.ehd', 'vistrel_scene.csv'}
    file = fullfile(examples, name{1});
    s = kivread(file, 'recordingTime', true);
    times = s.data.recording_time;
    if isfield(s.data, 'total_secs')
      reference = s.data.total_secs;
    else
      reference = kivread(file, 'timeFormat', 'new').data.time_secs;
    end
    if ~isa(times, 'double') || numel(times) ~= numel(reference) || any(abs(times - double(reference)) > 1e-9)
      failures{end+1} = sprintf('%s: recording_time differs from the file''s own time', name{1});
    end
    if isfield(s.data, 'segment')
      segments = double(s.data.segment);
    else
      segments = ones(size(times));  % a Vistrel file is one segment
    end
    if any(diff(times)(diff(segments) == 0) < 0)
      failures{end+1} = sprintf('%s: recording_time falls within a segment', name{1});
    end
    window = kivread(file, 'recordingTime', true, 'segment', 1, 'from', 50, 'to', 150);
    first = find(segments == 1);
    if ~all(ismember(window.data.recording_time, times(first)))
      failures{end+1} = sprintf('%s: recording_time of a window differs from that of the whole read', name{1});
    end
  end
end

% Every refusal has its identifier and says what was wrong.
function failures = check_errors(examples, tmp)
  failures = {};
  sample = fullfile(examples, 'mirvex_binocular.eyd');
  missing = fullfile(tmp, 'no such file.eyd');
  cases = {
    {}, 'kivfile:usage', 'a file name is required';
    {42}, 'kivfile:usage', 'the file name must be a text';
    {sample, 'segment'}, 'kivfile:usage', 'pairs';
    {sample, 'sgement', 1}, 'kivfile:usage', '''sgement'' is not an option';
    {sample, 'from', 'abc'}, 'kivfile:usage', '''from'' takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got ''abc''';
    {sample, 'from', 1.5}, 'kivfile:usage', 'got 1.5';
    {sample, 'segment', 0}, 'kivfile:usage', '''segment'' takes a segment number';
    {sample, 'segment', 3}, 'kivfile:usage', 'there is no segment 3; the file has segments 1 to 2';
    {sample, 'from', 100, 'to', 50}, 'kivfile:usage', 'the time window ends before it starts';
    {sample, 'timeFormat', 'newest'}, 'kivfile:usage', '''timeFormat'' takes ''old'' or ''new''';
    {sample, 'rate', -1}, 'kivfile:usage', '''rate''';
    {sample, 'errors', 'ignore'}, 'kivfile:usage', '''errors''';
    {sample, 'lost', 'zero'}, 'kivfile:usage', '''lost'' takes ''drop'' or ''nan''';
    {sample, 'invalid', true}, 'kivfile:usage', '''invalid'' takes ''keep'' or ''nan''';
    {missing}, 'kivfile:open', missing;
    {tmp}, 'kivfile:open', [tmp ': OpenFileForReading failed: the path names a folder, not a file'];
    {sample, 'module', fullfile(tmp, 'none.so')}, 'kivfile:open', 'none.so';
  };
  for k = 1:rows(cases)
    try
      kivread(cases{k, 1}{:});
      failures{end+1} = sprintf('case %d: no error where %s was expected', k, cases{k, 2});
    catch err
      if ~strcmp(err.identifier, cases{k, 2}) || isempty(strfind(err.message, cases{k, 3})) || ...
         isempty(strfind(err.message, 'kivread: '))
        failures{end+1} = sprintf('case %d: %s "%s", expected %s with "%s"', k, err.identifier, err.message, ...
                                  cases{k, 2}, cases{k, 3});
      end
    end
  end
  % Two outputs are refused.
  try
    [a, b] = kivread(sample);
    failures{end+1} = 'two outputs were given';
  catch err
    if ~strcmp(err.identifier, 'kivfile:usage')
      failures{end+1} = sprintf('two outputs: %s', err.identifier);
    end
  end
  % A damaged file's message names the file, the call, the segment and the record.
  damaged = fullfile(tmp, 'damaged_mirvex.dat');
  try
    kivread(damaged);
    failures{end+1} = 'the damaged Mirvex file read without an error';
  catch err
    if ~strcmp(err.identifier, 'kivfile:read') || isempty(regexp(err.message, 'ReadDataRecord failed at segment 2, record \d+'))
      failures{end+1} = sprintf('damaged file: %s "%s"', err.identifier, err.message);
    end
  end
end
