function kivread_cases(cases_file, out_folder)
% KIVREAD_CASES  Reads every case of cases_file (a JSON list of {path, options}) with kivread and
% writes case_<n>.json into out_folder: the columns, the data and the lost rows, or the error's
% identifier and message. One Octave for all cases, so that the comparison does not pay for an
% Octave start per read.
  cases = jsondecode(fileread(cases_file));
  if isstruct(cases)
    cases = num2cell(cases);
  end
  for k = 1:numel(cases)
    c = cases{k};
    options = c.options;
    if isempty(options)
      options = {};
    elseif ~iscell(options)
      options = num2cell(options);
    end
    try
      s = kivread(c.path, options{:});
      % Octave's jsonencode refuses some single and integer scalars: numbers go as the doubles
      % they are (exact for every type kivread gives).
      names = fieldnames(s.data);
      for n = 1:numel(names)
        if isnumeric(s.data.(names{n}))
          s.data.(names{n}) = double(s.data.(names{n}));
        end
      end
      result = struct('columns', {s.columns}, 'data', s.data);
    catch err
      result = struct('error', err.identifier, 'message', err.message);
    end
    fid = fopen(fullfile(out_folder, sprintf('case_%d.json', k - 1)), 'w');
    fwrite(fid, jsonencode(result));
    fclose(fid);
  end
end
