#' @description
#' **Residuals, fitted values, model frame and matrix.**
#' `residuals()` gives Cox-Snell, martingale or deviance residuals. With
#' \eqn{H(t \mid x) = -\log S(t \mid x)}{H(t | x) = -log S(t | x)} the
#' fitted cumulative hazard, the Cox-Snell residual of an exact time \eqn{t}
#' is \eqn{H(t \mid x)}{H(t | x)} and that of a time right-censored at
#' \eqn{c} is \eqn{H(c \mid x)}{H(c | x)}, as in [survival::coxph()]. For an
#' event known only to lie in \eqn{(l, r]} (interval- or left-censored) the
#' residual lies in \eqn{[H(l \mid x), H(r \mid x)]}{[H(l | x), H(r | x)]};
#' by default it is the expectation of \eqn{H(T \mid x)}{H(T | x)} given
#' that interval under the fitted model (\eqn{H(T \mid x)}{H(T | x)} is
#' standard exponential), and `interval = TRUE` returns the two ends
#' instead. The martingale residual is the event indicator (1 for exact,
#' interval- and left-censored times, 0 for right-censored ones) minus the
#' Cox-Snell residual, and the deviance residual is
#' \eqn{\mathrm{sign}(m)\sqrt{-2(m + \delta \log(\delta - m))}}{sign(m) sqrt(-2 (m + d log(d - m)))}
#' for martingale residual \eqn{m} and event indicator \eqn{\delta}{d}, as in
#' coxph. The fitted baseline starts where the data put its lowest point,
#' often the smallest observed time, so an event at that time has
#' cumulative hazard 0 there: its Cox-Snell residual is 0, its martingale
#' residual 1 and its deviance residual `Inf` (coxph's Breslow estimate
#' jumps at the first event instead). Where the baseline ends at the largest
#' time, an exact event there has cumulative hazard `Inf`: its Cox-Snell
#' residual is `Inf`, its martingale and deviance residuals `-Inf`.
#' coxph's score, Schoenfeld, dfbeta
#' and partial residuals have no counterpart here, and asking for them is an
#' error that says so.
#' `fitted()` gives the linear predictors, the relative risks or the
#' median survival times of the observations. With `na.action = na.exclude`
#' both are padded with `NA` at the rows left out of the fit. `model.frame()`
#' returns the model frame of the fit and `model.matrix()` its covariates,
#' or those of new data, without intercept.
#'
#' @param type for `residuals`, `"martingale"`, `"coxsnell"` or
#'   `"deviance"`; for `fitted`, `"lp"` (linear predictor), `"risk"`
#'   (relative risk) or `"median"` (median survival time).
#' @param interval for Cox-Snell residuals: return a two-column matrix of
#'   the ends `lower`, `upper` of each residual's interval (equal for exact
#'   times, `upper = Inf` for right-censored ones) instead of one value.
#' @rdname lcph
#' @order 2
#' @examples
#'
#' # Residuals and fitted values; with na.exclude they line up with the data.
#' cm <- cosmesis
#' cm$treatment[3] <- NA
#' fit2 <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cm,
#'              na.action = na.exclude)
#' head(residuals(fit2))                      # martingale, NA in row 3
#' head(residuals(fit2, type = "coxsnell", interval = TRUE))
#' head(fitted(fit2, type = "median"))
#' head(model.matrix(fit2))
#' dim(model.frame(fit2))
#' @export
residuals.lcph <- function(object, type = c("martingale", "coxsnell", "deviance"),
                           interval = FALSE, ...) {
  type <- match_type(type, c("martingale", "coxsnell", "deviance"),
                     c(score = "score", schoenfeld = "Schoenfeld", scaledsch = "Schoenfeld",
                       dfbeta = "dfbeta", dfbetas = "dfbeta", partial = "partial"))
  check_flag(interval, "interval")
  check_no_method_dots(match.call(expand.dots = FALSE)$..., "residuals")
  if (interval && type != "coxsnell") {
    stop("`interval = TRUE` is available for type = \"coxsnell\" only", call. = FALSE)
  }
  y <- object$y
  risk <- exp(object$linear.predictors)
  # H(t | x) = exp(lp) H0(t), H0 = -log S0; H0(0) = 0, H0(Inf) = Inf.
  h_left <- risk * -lcdist_cdf(object$dist, y$left, lower.tail = FALSE, log.p = TRUE)
  h_right <- risk * -lcdist_cdf(object$dist, y$right, lower.tail = FALSE, log.p = TRUE)
  h_right[y$right == Inf] <- Inf
  exact <- y$left == y$right
  censored <- !exact & y$right == Inf
  if (interval) {
    res <- cbind(lower = h_left, upper = ifelse(exact, h_left, h_right))
    rownames(res) <- rownames(y)
    return(stats::naresid(object$na.action, res))
  }
  cs <- ifelse(exact | censored, h_left, exp_interval_mean(h_left, h_right))
  event <- as.numeric(!censored)
  res <- switch(type,
                coxsnell = cs,
                martingale = event - cs,
                deviance = {
                  m <- event - cs
                  d <- sign(m) * sqrt(-2 * (m + ifelse(event > 0, event * log(event - m), 0)))
                  # (m + log(1 - m) -> -Inf as m -> -Inf: an event where the
                  # baseline's support ends)
                  d[m == -Inf] <- -Inf
                  d
                })
  names(res) <- rownames(y)
  stats::naresid(object$na.action, res)
}

# E[E | a < E <= b] for a standard exponential E: 1 + (a e^-a - b e^-b) /
# (e^-a - e^-b), written relative to e^-a so that it stays accurate far in
# the tail, with the limits (a + b) / 2 for a narrow interval and a + 1 for
# b = Inf.
exp_interval_mean <- function(a, b) {
  w <- b - a
  out <- a + 1
  finite <- is.finite(b)
  wf <- w[finite]
  e <- exp(-wf)
  mid <- 1 - wf * e / -expm1(-wf)
  narrow <- wf < 1e-6
  mid[narrow] <- wf[narrow] / 2
  out[finite] <- a[finite] + mid
  out
}

#' @rdname lcph
#' @order 2
#' @export
fitted.lcph <- function(object, type = c("lp", "risk", "median"), ...) {
  type <- match_type(type, c("lp", "risk", "median"))
  check_no_method_dots(match.call(expand.dots = FALSE)$..., "fitted")
  lp <- object$linear.predictors
  out <- switch(type,
                lp = lp,
                risk = exp(lp),
                median = {
                  m <- quantile_matrix(object$dist, lp, 0.5)[, 1L]
                  names(m) <- names(lp)
                  m
                })
  stats::napredict(object$na.action, out)
}

#' @rdname lcph
#' @order 2
#' @importFrom stats model.frame
#' @export
model.frame.lcph <- function(formula, ...) {
  check_no_method_dots(match.call(expand.dots = FALSE)$..., "model.frame")
  formula$model
}

#' @rdname lcph
#' @order 2
#' @importFrom stats model.matrix
#' @export
model.matrix.lcph <- function(object, data = NULL, ...) {
  check_no_method_dots(match.call(expand.dots = FALSE)$..., "model.matrix")
  terms <- object$terms
  mf <- object$model
  if (!is.null(data)) {
    terms <- stats::delete.response(terms)
    mf <- covariate_frame(object, data, stats::na.pass, "data")
  }
  attr(terms, "intercept") <- 1L
  x <- stats::model.matrix(terms, mf, contrasts.arg = object$contrasts)
  assign <- attr(x, "assign")
  keep <- colnames(x) != "(Intercept)"
  out <- x[, keep, drop = FALSE]
  attr(out, "assign") <- assign[keep]
  attr(out, "contrasts") <- attr(x, "contrasts")
  out
}

# match_choice() for the `type` of a method; `coxph_types` maps the types of
# survival's coxph method that have no counterpart here to what they are
# called there, so that asking for one says so.
match_type <- function(type, choices, coxph_types = character()) {
  if (is.character(type) && length(type) == 1L && !is.na(type) &&
      is.na(pmatch(type, choices)) && type %in% names(coxph_types)) {
    stop(coxph_types[[type]], " residuals (type = \"", type, "\" in coxph) are not ",
         "available for lcph fits: `type` must be one of ", quoted_choices(choices),
         call. = FALSE)
  }
  match_choice(type, choices, "type")
}

# `dots` unevaluated (`match.call(expand.dots = FALSE)$...`): a misspelt
# argument is named even when its value would not evaluate.
check_no_method_dots <- function(dots, method) {
  if (!length(dots)) return(invisible())
  nm <- names(dots)
  shown <- if (is.null(nm) || !nzchar(nm[1L])) "an unnamed argument" else paste0("`", nm[1L], "`")
  stop(method, "() for an lcph fit got ", shown, " it does not use", call. = FALSE)
}
