# The model frame of new covariate values for an lcph fit: its terms without
# the response, evaluated in `newdata` with the fit's factor levels. Every
# failure is an error that names the argument (`arg`) the data came in.
#
# A column that is all NA of type logical (what data.frame(x = NA) makes) is
# a missing value of the fitted variable, as survival's predict.coxph takes
# it, not a variable of another type; a column of any other type than the
# fitted one (a character for a number, a number for a factor) is refused
# by name rather than through the contrasts or subscript error it would
# meet further on.
covariate_frame <- function(object, newdata, na.action, arg = "newdata") {
  if (!is.data.frame(newdata)) {
    stop("`", arg, "` must be a data frame, not ", class(newdata)[1L], call. = FALSE)
  }
  terms <- stats::delete.response(object$terms)
  classes <- attr(terms, "dataClasses")
  newdata <- missing_as_fitted(newdata, classes, object$xlevels)
  refuse <- function(e) {
    stop("`", arg, "` does not fit the model: ", conditionMessage(e), call. = FALSE)
  }
  mf <- tryCatch(
    withCallingHandlers(
      stats::model.frame(terms, newdata, na.action = na.action, xlev = object$xlevels),
      # model.frame only warns of a number where the fit had a factor; the
      # class check below says which variable and what it should be.
      warning = function(w) {
        if (grepl("is not a factor", conditionMessage(w), fixed = TRUE)) {
          invokeRestart("muffleWarning")
        }
      }),
    error = refuse)
  if (!is.null(classes)) tryCatch(stats::.checkMFClasses(classes, mf), error = refuse)
  mf
}

# `newdata` with each all-NA logical column of a fitted variable turned into
# missing values of that variable's class.
missing_as_fitted <- function(newdata, classes, xlevels) {
  for (v in intersect(names(classes), names(newdata))) {
    col <- newdata[[v]]
    if (!is.logical(col) || !all(is.na(col)) || classes[[v]] == "logical") next
    newdata[[v]] <- switch(classes[[v]],
                           numeric = as.double(col),
                           character = as.character(col),
                           factor = , ordered = factor(col, levels = xlevels[[v]],
                                                       ordered = classes[[v]] == "ordered"),
                           col)
  }
  newdata
}
